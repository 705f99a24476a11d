#pragma once
// The About dialog: the application icon, "Ferrow Version" with the version
// that was built, a line on what Ferrow is, and OK.
#include <QDialog>
#include <QString>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// "Ferrow Version 0.1" (the version of this build).
QString VersionText();
