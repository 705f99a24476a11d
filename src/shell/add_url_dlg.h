#pragma once
// The Add URL and Edit URL dialogs: one line for a URL. Set m_strUrl to
// pre-fill it, exec(), and after Accepted m_strUrl holds the text as entered.
// OK takes only a URL the queue takes; for any other the dialog says why and
// stays open with the text.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

class CAddUrlDlg : public QDialog {
  Q_OBJECT

 public:
  enum class Purpose { kAdd, kEdit };

  explicit CAddUrlDlg(Purpose purpose = Purpose::kAdd, QWidget* parent = nullptr);

  // The clipboard's text when it is a URL the queue takes, else "".
  static QString UrlOnClipboard();

  QString m_strUrl;

  QLineEdit* UrlEdit() const { return m_pUrl; }
  // Why the text was refused, or "" (hidden while there is nothing to say).
  QString Problem() const;

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowProblem(const QString& text);

  QLineEdit* m_pUrl;
  QLabel* m_pProblem;
};
