/*
 * Makes an action owned by `parent`. Only the first two lines of `prompt` are used, so "a\nb\nc"
 * gives the status tip "a" and the tool tip "b".
 */
#include "shell/command_action.h"

#include <QAction>

QAction* NewCommand(QObject* parent, const QString& text, const QString& prompt, const QKeySequence& key) {
  auto* action = new QAction(text, parent);
  if (!prompt.isEmpty()) {
    const QStringList parts = prompt.split(QLatin1Char('\n'));
    action->setStatusTip(parts.value(0));
    action->setWhatsThis(parts.value(0));
    if (parts.size() > 1) action->setToolTip(parts.value(1));
  }
  if (!key.isEmpty()) action->setShortcut(key);
  return action;
}
