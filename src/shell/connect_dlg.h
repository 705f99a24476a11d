#pragma once
// The Connect dialog: the server and the log-in of the interactive
// connection. Set the members, exec(), and after Accepted read them back. OK
// checks the port (1 to 65535, with the messages of CheckIntegerEdit). User
// and password can be typed only while "Anonymous" is not ticked; with it
// ticked the caller logs in anonymously, whatever they hold. "Security" picks
// plain FTP, explicit or implicit TLS; the port follows the choice (21, 990)
// unless the user typed one.
#include <QDialog>
#include <QString>

#include "engine/url.h"

class CFtpModeBox;
class QCheckBox;
class QLineEdit;

class CConnectDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CConnectDlg(QWidget* parent = nullptr);

  QString m_strAddress;
  int m_nPort = 21;
  EUrlScheme m_eScheme = EUrlScheme::kFtp;
  bool m_bAnonymous = true;
  QString m_strUser;
  QString m_strPassword;

  QLineEdit* AddressEdit() const { return m_pAddress; }
  QLineEdit* PortEdit() const { return m_pPort; }
  CFtpModeBox* ModeBox() const { return m_pMode; }
  QCheckBox* AnonymousBox() const { return m_pAnonymous; }
  QLineEdit* UserEdit() const { return m_pUser; }
  QLineEdit* PasswordEdit() const { return m_pPassword; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void EnableLogin();
  void FollowMode();

  QLineEdit* m_pAddress;
  QLineEdit* m_pPort;
  CFtpModeBox* m_pMode;
  bool m_bPortTyped = false;
  QCheckBox* m_pAnonymous;
  QLineEdit* m_pUser;
  QLineEdit* m_pPassword;
};
