#include "shell/add_url_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "browse/accessibility.h"

CAddUrlDlg::CAddUrlDlg(QWidget* parent) : QDialog(parent), m_pUrl(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("Add/Edit URL"));
  m_pUrl->setObjectName("url");
  m_pUrl->setMinimumWidth(m_pUrl->fontMetrics().averageCharWidth() * 60);
  auto* label = new QLabel(QStringLiteral("URL:"), this);
  label->setBuddy(m_pUrl);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAddUrlDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAddUrlDlg::reject);

  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(m_pUrl, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  SetAccessibleNames(this);
}

void CAddUrlDlg::showEvent(QShowEvent* event) {
  m_pUrl->setText(m_strUrl);
  m_pUrl->selectAll();
  QDialog::showEvent(event);
}

void CAddUrlDlg::accept() {
  m_strUrl = m_pUrl->text();
  QDialog::accept();
}
