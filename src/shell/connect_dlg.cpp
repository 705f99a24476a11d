/*
 * Builds the Connect dialog's form. showEvent copies the public members into the widgets each time
 * the dialog shows, and accept copies them back only after the port passes CheckIntegerEdit, so a
 * cancelled dialog leaves the members as they were. The dialog tracks whether the port was typed
 * in, which decides whether choosing a security mode rewrites it.
 */
#include "shell/connect_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "browse/accessibility.h"
#include "shell/ftp_mode_box.h"
#include "shell/integer_edit.h"

CConnectDlg::CConnectDlg(QWidget* parent)
    : QDialog(parent),
      m_pAddress(new QLineEdit),
      m_pPort(new QLineEdit),
      m_pMode(new CFtpModeBox),
      m_pAnonymous(new QCheckBox(QStringLiteral("Anonymous"))),
      m_pUser(new QLineEdit),
      m_pPassword(new QLineEdit) {
  setWindowTitle(QStringLiteral("Connect"));
  m_pAddress->setObjectName("address");
  // Wide enough for about 32 average characters.
  m_pAddress->setMinimumWidth(m_pAddress->fontMetrics().averageCharWidth() * 32);
  m_pPort->setObjectName("port");
  // Only the length is limited while typing; the range is checked on OK.
  m_pPort->setMaxLength(10);
  m_pUser->setObjectName("user");
  m_pPassword->setObjectName("password");
  m_pPassword->setEchoMode(QLineEdit::Password);
  connect(m_pAnonymous, &QCheckBox::clicked, this, &CConnectDlg::EnableLogin);
  m_pMode->setObjectName("security");
  // textEdited fires only on the user's edits, so the setText calls of showEvent and FollowMode
  // never mark the port as typed.
  connect(m_pPort, &QLineEdit::textEdited, this, [this] { m_bPortTyped = true; });
  // activated fires only on the user's choice, so SetScheme in showEvent leaves the port alone.
  connect(m_pMode, QOverload<int>::of(&QComboBox::activated), this, &CConnectDlg::FollowMode);

  auto* site = new QGroupBox(QStringLiteral("Site Info:"));
  auto* siteForm = new QFormLayout(site);
  siteForm->addRow(QStringLiteral("Address:"), m_pAddress);
  siteForm->addRow(QStringLiteral("Port:"), m_pPort);
  siteForm->addRow(QStringLiteral("Security:"), m_pMode);
  auto* login = new QGroupBox(QStringLiteral("Login Info:"));
  auto* loginForm = new QFormLayout(login);
  loginForm->addRow(m_pAnonymous);
  loginForm->addRow(QStringLiteral("User:"), m_pUser);
  loginForm->addRow(QStringLiteral("Password:"), m_pPassword);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CConnectDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CConnectDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(site);
  layout->addWidget(login);
  layout->addWidget(buttons);
  SetAccessibleNames(this);
}

void CConnectDlg::showEvent(QShowEvent* event) {
  m_pAddress->setText(m_strAddress);
  m_pPort->setText(QString::number(m_nPort));
  m_pMode->SetScheme(m_eScheme);
  // A port other than the mode's own was typed once: it stays.
  m_bPortTyped = m_nPort != DefaultPort(m_pMode->Scheme());
  m_pAnonymous->setChecked(m_bAnonymous);
  m_pUser->setText(m_strUser);
  m_pPassword->setText(m_strPassword);
  EnableLogin();
  QDialog::showEvent(event);
}

void CConnectDlg::EnableLogin() {
  m_pUser->setEnabled(!m_pAnonymous->isChecked());
  m_pPassword->setEnabled(!m_pAnonymous->isChecked());
}

void CConnectDlg::FollowMode() {
  if (!m_bPortTyped) m_pPort->setText(QString::number(DefaultPort(m_pMode->Scheme())));
}

void CConnectDlg::accept() {
  int port = 0;
  // A port out of range keeps the dialog open, with the members unchanged.
  if (!CheckIntegerEdit(m_pPort, kMinPort, kMaxPort, port)) return;
  m_nPort = port;
  m_eScheme = m_pMode->Scheme();
  // Only the address is trimmed. User and password are kept as typed even while disabled, and the
  // caller ignores them when anonymous.
  m_strAddress = m_pAddress->text().trimmed();
  m_bAnonymous = m_pAnonymous->isChecked();
  m_strPassword = m_pPassword->text();
  m_strUser = m_pUser->text();
  QDialog::accept();
}
