/*
 * Drives the interactive connection. ConnectTo stores the values in the public members, marks a
 * connect pending and makes one attempt through the remote pane. A failed attempt starts the
 * single-shot retry timer, whose timeout makes the next attempt. Disconnect and GiveUp clear the
 * pending flag and stop the timer, which ends the loop, and only Disconnect closes the pane. The
 * two actions are enabled from the pending flag and the pane's state, refreshed after each change
 * and whenever the pane reports one.
 */
#include "shell/connect_commands.h"

#include <QAction>
#include <QTimer>
#include <algorithm>

#include "browse/man_ftp_view.h"
#include "engine/download_manager.h"
#include "engine/url.h"
#include "shell/command_action.h"
#include "shell/connect_dlg.h"

namespace {

// Appended to the pane's own status after a failed attempt.
const char kWaitingToRetry[] = " - Waiting to retry...";

}  // namespace

CConnectCommands::CConnectCommands(CManFtpView& remote, CDownloadManager& manager, QWidget* window)
    : QObject(window),
      m_strConnectPassword(QString::fromLatin1(kDefaultPassword)),
      m_strConnectUser(QStringLiteral("anonymous")),
      m_remote(remote),
      m_manager(manager),
      m_window(window),
      m_actConnect(NewCommand(this, QStringLiteral("&Connect..."))),
      m_actDisconnect(NewCommand(this, QStringLiteral("&Disconnect"))),
      m_pRetryTimer(new QTimer(this)) {
  // Single shot: each failed attempt starts it once, so only one retry waits at a time.
  m_pRetryTimer->setSingleShot(true);
  connect(m_pRetryTimer, &QTimer::timeout, this, &CConnectCommands::OnRetry);
  connect(m_actConnect, &QAction::triggered, this, &CConnectCommands::OnConnect);
  connect(m_actDisconnect, &QAction::triggered, this, &CConnectCommands::Disconnect);
  connect(&m_remote, &CManFtpView::connectionChanged, this, &CConnectCommands::UpdateActions);
  UpdateActions();
}

void CConnectCommands::UpdateActions() {
  // A pending connect counts as active, so Connect cannot start a second retry loop while one is
  // still waiting.
  const bool active = m_bConnectPending || m_remote.IsConnected();
  m_actConnect->setEnabled(!active);
  m_actDisconnect->setEnabled(active);
}

// Example: a RetryTime of 0 or less gives 1000 ms, and 30 gives 30000 ms.
int CConnectCommands::RetryIntervalMs() const { return std::max(m_manager.GetRetryTime(), 1) * 1000; }

void CConnectCommands::OnConnect() {
  CConnectDlg dialog(m_window);
  dialog.m_strAddress = m_strConnectAddress;
  dialog.m_nPort = m_nConnectPort;
  dialog.m_eScheme = m_eConnectScheme;
  dialog.m_bAnonymous = m_bConnectAnonymous;
  dialog.m_strUser = m_strConnectUser;
  dialog.m_strPassword = m_strConnectPassword;
  // Cancel leaves the stored values and any pending connect as they were.
  if (dialog.exec() != QDialog::Accepted) return;
  ConnectTo(dialog.m_strAddress, dialog.m_nPort, dialog.m_bAnonymous, dialog.m_strUser, dialog.m_strPassword,
            dialog.m_eScheme);
}

void CConnectCommands::ConnectTo(const QString& address, std::int32_t port, bool anonymous, const QString& user,
                                 const QString& password, EUrlScheme scheme) {
  m_strConnectAddress = address;
  m_nConnectPort = port;
  m_eConnectScheme = scheme;
  m_bConnectAnonymous = anonymous;
  // With anonymous ticked, the typed user and password are replaced, so the dialog next opens with
  // the anonymous log-in.
  m_strConnectUser = anonymous ? QStringLiteral("anonymous") : user;
  m_strConnectPassword = anonymous ? QString::fromLatin1(kDefaultPassword) : password;
  m_bConnectPending = true;
  UpdateActions();
  Attempt();
}

// One attempt; a failed one is tried again after the pause, until Disconnect.
void CConnectCommands::Attempt() {
  emit statusText(QStringLiteral("Connecting..."));
  m_remote.Connect(m_strConnectAddress.toStdString(), m_nConnectPort, m_strConnectUser.toStdString(),
                   m_strConnectPassword.toStdString(), m_eConnectScheme);
  if (m_remote.IsConnected()) {
    // Nothing is pending any more: when the server later closes the
    // connection, Connect is offered again and Disconnect is not.
    m_bConnectPending = false;
    UpdateActions();
    emit statusText(QString::fromStdString(m_manager.GetDownloadPath()));
    return;
  }
  // Disconnect meanwhile sets the pane's abort flag and ends the pending state.
  if (!m_bConnectPending || m_remote.IsAbortSet()) return;
  // Only a connect still pending and not aborted waits for another attempt.
  m_pRetryTimer->start(RetryIntervalMs());
  emit statusText(m_remote.GetStatus() + QLatin1String(kWaitingToRetry));
}

void CConnectCommands::OnRetry() {
  // Connected meanwhile by other means (a URL dropped on the pane).
  if (!m_bConnectPending || m_remote.IsConnected()) return;
  Attempt();
}

void CConnectCommands::Disconnect() {
  m_bConnectPending = false;
  m_pRetryTimer->stop();
  m_remote.Disconnect(false);
  UpdateActions();
  emit statusText(QString::fromStdString(m_manager.GetDownloadPath()));
}

// Unlike Disconnect, this leaves the pane's connection and the status text as they are.
void CConnectCommands::GiveUp() {
  m_bConnectPending = false;
  m_pRetryTimer->stop();
  UpdateActions();
}
