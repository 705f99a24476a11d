/*
 * Offers three FTP modes, each carrying its EUrlScheme as item data, so the choice is read and set
 * by scheme, not by row.
 */
#include "shell/ftp_mode_box.h"

CFtpModeBox::CFtpModeBox(QWidget* parent) : QComboBox(parent) {
  addItem(QStringLiteral("Plain FTP"), static_cast<int>(EUrlScheme::kFtp));
  addItem(QStringLiteral("Explicit TLS"), static_cast<int>(EUrlScheme::kFtpes));
  addItem(QStringLiteral("Implicit TLS"), static_cast<int>(EUrlScheme::kFtps));
}

EUrlScheme CFtpModeBox::Scheme() const { return static_cast<EUrlScheme>(currentData().toInt()); }

void CFtpModeBox::SetScheme(EUrlScheme scheme) {
  const int index = findData(static_cast<int>(scheme));
  // A scheme not listed, where findData gives -1, falls back to row 0, plain FTP.
  setCurrentIndex(index < 0 ? 0 : index);
}
