#pragma once
// The Site menu's commands on the interactive connection: Connect (the
// Connect dialog, then a connect that is tried again every RetryTime seconds
// until it succeeds or the user gives up) and Disconnect. The last values of
// the dialog are kept between uses. What the status bar should show about
// the connection comes out as statusText.
#include <QObject>
#include <QString>
#include <cstdint>

#include "engine/url.h"

class CDownloadManager;
class CManFtpView;
class QAction;
class QTimer;
class QWidget;

class CConnectCommands : public QObject {
  Q_OBJECT

 public:
  CConnectCommands(CManFtpView& remote, CDownloadManager& manager, QWidget* window);

  QAction* ConnectAction() const { return m_actConnect; }
  QAction* DisconnectAction() const { return m_actDisconnect; }

  // Connects with these values as if they came from the dialog: anonymous
  // means the anonymous log-in whatever user and password say; `scheme` is
  // ftp, ftpes or ftps.
  void ConnectTo(const QString& address, std::int32_t port, bool anonymous, const QString& user,
                 const QString& password, EUrlScheme scheme = EUrlScheme::kFtp);
  void Disconnect();
  // Stops trying to connect (the window closes).
  void GiveUp();

  bool IsPending() const { return m_bConnectPending; }
  QTimer& RetryTimer() const { return *m_pRetryTimer; }
  // The pause before the next attempt: RetryTime, but at least one second.
  int RetryIntervalMs() const;

  // The values the dialog starts from.
  bool m_bConnectAnonymous = true;
  QString m_strConnectPassword;
  QString m_strConnectUser;
  std::int32_t m_nConnectPort = 21;
  EUrlScheme m_eConnectScheme = EUrlScheme::kFtp;
  QString m_strConnectAddress;

 signals:
  void statusText(const QString& text);

 private:
  void OnConnect();
  void OnRetry();
  void Attempt();
  void UpdateActions();

  CManFtpView& m_remote;
  CDownloadManager& m_manager;
  QWidget* m_window;
  QAction* m_actConnect;
  QAction* m_actDisconnect;
  QTimer* m_pRetryTimer;
  bool m_bConnectPending = false;
};
