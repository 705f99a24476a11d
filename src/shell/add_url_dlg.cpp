/*
 * Asks for one URL; Purpose only picks the title. showEvent loads m_strUrl into the edit line.
 * accept checks the trimmed text first for its form and then for whether the queue takes it, and
 * only then stores it in m_strUrl and closes. A refused text shows its reason under the line and
 * keeps the focus there, and any edit hides that reason again.
 */
#include "shell/add_url_dlg.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "browse/accessibility.h"
#include "engine/download_manager.h"
#include "engine/url.h"

CAddUrlDlg::CAddUrlDlg(Purpose purpose, QWidget* parent)
    : QDialog(parent), m_pUrl(new QLineEdit(this)), m_pProblem(new QLabel(this)) {
  setWindowTitle(purpose == Purpose::kEdit ? QStringLiteral("Edit URL") : QStringLiteral("Add URL"));
  m_pUrl->setObjectName("url");
  // Wide enough for about sixty average characters.
  m_pUrl->setMinimumWidth(m_pUrl->fontMetrics().averageCharWidth() * 60);
  auto* label = new QLabel(QStringLiteral("URL:"), this);
  label->setBuddy(m_pUrl);
  m_pProblem->setObjectName("problem");
  m_pProblem->setWordWrap(true);
  m_pProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_pProblem->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAddUrlDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAddUrlDlg::reject);
  // A new text has yet to be judged.
  connect(m_pUrl, &QLineEdit::textEdited, this, [this] { ShowProblem(QString()); });

  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(m_pUrl, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(m_pProblem);
  layout->addWidget(buttons);
  SetAccessibleNames(this);
}

QString CAddUrlDlg::UrlOnClipboard() {
  const QString text = QGuiApplication::clipboard()->text().trimmed();
  // Empty or refused clipboard text gives an empty string, so isEmpty tells whether there is
  // anything to pre-fill.
  return !text.isEmpty() && WhyNotQueueableUrl(text.toStdString()).empty() ? text : QString();
}

void CAddUrlDlg::showEvent(QShowEvent* event) {
  // Pre-fills on every showing, so an m_strUrl set after construction still appears; selectAll
  // lets typing replace it.
  m_pUrl->setText(m_strUrl);
  m_pUrl->selectAll();
  QDialog::showEvent(event);
}

// Reads visibility rather than text, since ShowProblem hides the label exactly when its text is
// empty.
QString CAddUrlDlg::Problem() const { return m_pProblem->isHidden() ? QString() : m_pProblem->text(); }

void CAddUrlDlg::ShowProblem(const QString& text) {
  m_pProblem->setText(text);
  m_pProblem->setAccessibleName(text);
  m_pProblem->setVisible(!text.isEmpty());
  // Room for every line of the wrapped text.
  adjustSize();
}

void CAddUrlDlg::accept() {
  const QString text = m_pUrl->text().trimmed();
  // What is wrong with the text, said plainly; else why the queue refuses it.
  std::string why = WhyNotWellFormed(text.toStdString());
  if (why.empty()) why = WhyNotQueueableUrl(text.toStdString());
  if (!why.empty()) {
    ShowProblem(QStringLiteral("This URL cannot be queued: %1.").arg(QString::fromStdString(why)));
    m_pUrl->setFocus();
    return;
  }
  // The trimmed text is stored, not the raw one.
  m_strUrl = text;
  QDialog::accept();
}
