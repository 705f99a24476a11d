#pragma once
// The path field above a file pane's list: it shows the folder the pane is
// in, and a folder typed into it and confirmed with Enter is where the pane
// goes. What cannot be entered is said in a message box of the pane, which
// does not stop the window.
#include <QLineEdit>
#include <functional>

class CPathField : public QLineEdit {
  Q_OBJECT

 public:
  // `go` is handed the typed text on Enter and returns why the pane could not
  // go there, or an empty text when it went.
  explicit CPathField(std::function<QString(const QString&)> go, QWidget* parent = nullptr);

  // Shows the pane's folder (and names the field by it), unless it is the
  // folder shown already and a person is typing into the field.
  void ShowPath(const QString& path);
  // Says why `path` cannot be entered.
  void TellRefused(const QString& why);

 private:
  void OnEnter();

  std::function<QString(const QString&)> m_go;
  QString m_strShown;
};
