#pragma once
// Accessible names from visible texts, so that screen readers and desktop
// automation (AT-SPI) find every control by what it shows.
#include <QString>

class QLineEdit;
class QWidget;

// A visible text as a name: mnemonic markers go ("&Go" -> "Go", "&&" -> "&"),
// and so does the colon after a label's text ("URL:" -> "URL").
QString AccessibleText(const QString& visibleText);

// Names `root` and every widget inside it that has no accessible name yet:
// buttons by their text (or their action's), labels by their text, the widget
// a label is the buddy of by that label's text, group boxes and menus by their
// titles. Call it once the widgets and their buddies are in place.
void SetAccessibleNames(QWidget* root);

// Shows `text` in `edit` (a read-only field such as a path) and names the
// edit by it, as for every other text a person reads.
void ShowNamedText(QLineEdit* edit, const QString& text);
