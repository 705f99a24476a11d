#pragma once
// A menu or toolbar command. `prompt` is the command's prompt string: the text
// before "\n" goes to the status bar (and What's This), the text after it is
// the tool tip.
#include <QKeySequence>
#include <QString>

class QAction;
class QObject;

QAction* NewCommand(QObject* parent, const QString& text, const QString& prompt = QString(),
                    const QKeySequence& key = QKeySequence());
