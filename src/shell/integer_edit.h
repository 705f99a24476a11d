#pragma once
// The check the dialogs make of an edit that holds a whole number.
class QLineEdit;

constexpr char kEnterIntegerMessage[] = "Please enter an integer.";
constexpr char kEnterIntegerBetweenMessage[] = "Please enter an integer between %1 and %2.";

// Reads `edit` as an integer from `min` to `max` into `value`. When the text
// is not an integer, or the number is out of range, it says so in a message
// box over the edit's window, puts the focus back on the edit with its text
// selected, leaves `value` as it was and returns false.
bool CheckIntegerEdit(QLineEdit* edit, int min, int max, int& value);
