/*
 * Validates a dialog's integer edit against a range, warning the user and refocusing the edit on
 * failure.
 */
#include "shell/integer_edit.h"

#include <QLineEdit>
#include <QMessageBox>

bool CheckIntegerEdit(QLineEdit* edit, int min, int max, int& value) {
  bool isInteger = false;
  const int number = edit->text().trimmed().toInt(&isInteger);
  if (isInteger && number >= min && number <= max) {
    value = number;
    return true;
  }
  // Only an integer outside the range gets the message naming min and max.
  const QString message =
      isInteger ? QString(kEnterIntegerBetweenMessage).arg(min).arg(max) : QString(kEnterIntegerMessage);
  QMessageBox::warning(edit->window(), QStringLiteral("Ferrow"), message);
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  return false;
}
