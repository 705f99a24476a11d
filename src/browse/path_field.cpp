#include "browse/path_field.h"

#include <QMessageBox>

#include "browse/accessibility.h"

CPathField::CPathField(std::function<QString(const QString&)> go, QWidget* parent)
    : QLineEdit(parent), m_go(std::move(go)) {
  setClearButtonEnabled(false);
  connect(this, &QLineEdit::returnPressed, this, &CPathField::OnEnter);
}

void CPathField::ShowPath(const QString& path) {
  // The same folder listed again (its files changed) keeps what is being
  // typed.
  if (path == m_strShown && hasFocus() && isModified()) return;
  m_strShown = path;
  ShowNamedText(this, path);
}

void CPathField::OnEnter() {
  const QString typed = text().trimmed();
  if (typed.isEmpty() || typed == m_strShown) return;
  const QString why = m_go(typed);
  if (!why.isEmpty()) TellRefused(why);
}

void CPathField::TellRefused(const QString& why) {
  // The field keeps what was typed, so that it can be mended.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ferrow"), why, QMessageBox::Ok, window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAccessibleName(why);
  box->open();
}
