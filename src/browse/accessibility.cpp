/*
 * Turns what widgets show into accessible names. AccessibleText strips mnemonic markers and a
 * trailing colon. SetAccessibleNames walks a widget tree in two passes: first each label's buddy
 * gets the label's text, then every widget still unnamed gets its own visible text.
 * SetAccessibleNames never replaces a name already set, so the first pass wins for buddies;
 * ShowNamedText, by contrast, always sets the name.
 */
#include "browse/accessibility.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

namespace {

QString VisibleText(QWidget* widget) {
  // Checked before QAbstractButton, which every QToolButton also is, so a tool button with an
  // action is read by the action's text.
  if (auto* tool = qobject_cast<QToolButton*>(widget); tool && tool->defaultAction())
    return tool->defaultAction()->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  if (auto* menu = qobject_cast<QMenu*>(widget)) return menu->title();
  return widget->windowTitle();
}

void NameIfUnnamed(QWidget* widget, const QString& visibleText) {
  const QString name = AccessibleText(visibleText);
  if (widget && widget->accessibleName().isEmpty() && !name.isEmpty()) widget->setAccessibleName(name);
}

}  // namespace

QString AccessibleText(const QString& visibleText) {
  QString text;
  for (int i = 0; i < visibleText.size(); ++i) {
    // "&Go" skips the '&' and copies 'G'; in "&&" the second '&' is copied; a lone '&' at the very
    // end is kept as it is.
    if (visibleText[i] == '&' && i + 1 < visibleText.size()) ++i;  // "&&" keeps one
    text += visibleText[i];
  }
  text = text.trimmed();
  // Trimming comes first, so "URL: " becomes "URL:" and then "URL"; only one colon goes.
  if (text.endsWith(':')) text.chop(1);
  return text;
}

void SetAccessibleNames(QWidget* root) {
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // The root goes in front so that it is named too.
  widgets.prepend(root);
  // Labels name their buddies first, so the buddy gets the label's text
  // rather than a text of its own.
  for (QWidget* widget : widgets)
    if (auto* label = qobject_cast<QLabel*>(widget)) NameIfUnnamed(label->buddy(), label->text());
  for (QWidget* widget : widgets) NameIfUnnamed(widget, VisibleText(widget));
}

void ShowNamedText(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setAccessibleName(text);
}
