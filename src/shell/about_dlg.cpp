/*
 * Builds the About dialog: the 48-pixel application icon spans the first two rows of the left
 * column, with the version and a line of description beside it and OK across the bottom, which
 * accepts the dialog.
 */
#include "shell/about_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "browse/accessibility.h"
#include "browse/art.h"

// FERROW_VERSION must expand to a string literal, because it is joined to the text by adjacency.
QString VersionText() { return QStringLiteral("Ferrow Version " FERROW_VERSION); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Ferrow"));
  auto* icon = new QLabel(this);
  icon->setPixmap(ApplicationIcon().pixmap(48, 48));
  icon->setAccessibleName(QStringLiteral("Ferrow"));
  auto* version = new QLabel(VersionText(), this);
  version->setObjectName("version");
  auto* about = new QLabel(QStringLiteral("A download manager for ftp://, http:// and https:// URLs"), this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);

  auto* grid = new QGridLayout(this);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(version, 0, 1);
  grid->addWidget(about, 1, 1);
  grid->addWidget(buttons, 2, 0, 1, 2);
  // Only the text column widens with the dialog.
  grid->setColumnStretch(1, 1);
  SetAccessibleNames(this);
}
