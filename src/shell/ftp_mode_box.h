#pragma once
// The Connect dialog's choice of how the session is protected, as graphical
// FTP clients name it: "Plain FTP" (ftp), "Explicit TLS" (ftpes: AUTH TLS on
// port 21) or "Implicit TLS" (ftps: TLS from the first byte, port 990).
#include <QComboBox>

#include "engine/url.h"

class CFtpModeBox : public QComboBox {
  Q_OBJECT

 public:
  explicit CFtpModeBox(QWidget* parent = nullptr);

  EUrlScheme Scheme() const;
  // An HTTP scheme shows as plain FTP.
  void SetScheme(EUrlScheme scheme);
};
