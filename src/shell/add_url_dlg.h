#pragma once
// The Add/Edit URL dialog: one line for a URL. Set m_strUrl to pre-fill it,
// exec(), and after Accepted m_strUrl holds the text as entered (not checked
// here: the queue decides what it accepts).
#include <QDialog>
#include <QString>

class QLineEdit;

class CAddUrlDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAddUrlDlg(QWidget* parent = nullptr);

  QString m_strUrl;

  QLineEdit* UrlEdit() const { return m_pUrl; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* m_pUrl;
};
