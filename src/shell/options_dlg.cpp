/*
 * Edits the download settings in a modal dialog with six number edits and three check boxes in one
 * form. The caller sets the public m_ members before exec(), and showEvent copies them into the
 * widgets. accept() checks every edit and writes all the members back only if each one passes;
 * otherwise it keeps the dialog open on the first bad edit. After exec() returns Accepted, the
 * caller reads the members. Cancelling leaves the members as the caller set them.
 */
#include "shell/options_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>

#include "browse/accessibility.h"
#include "engine/rate_text.h"
#include "shell/integer_edit.h"

namespace {

// Limits input to ten characters and sizes the edit to seven digits plus 12 pixels of margin. The
// object name lets each edit be found by name.
QLineEdit* NumberEdit(const char* objectName, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setMaxLength(10);
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
  return edit;
}

}  // namespace

// Every widget gets the dialog as its parent, so Qt deletes them with it.
COptionsDlg::COptionsDlg(QWidget* parent)
    : QDialog(parent),
      m_pMaxThreads(NumberEdit("maxThreads", this)),
      m_pMaxThreadsPerSite(NumberEdit("maxThreadsPerSite", this)),
      m_pRetryTime(NumberEdit("retryTime", this)),
      m_pMaxTries(NumberEdit("maxTries", this)),
      m_pSegments(NumberEdit("segments", this)),
      m_pLimitRate(NumberEdit("limitRate", this)),
      m_pPassive(new QCheckBox(QStringLiteral("&Passive FTP transfers"), this)),
      m_pEager(new QCheckBox(QStringLiteral("&Eager: start transfers as soon as the limits allow"), this)),
      m_pNotifications(new QCheckBox(QStringLiteral("&Notify when a batch ends or a file fails for good"), this)) {
  m_pPassive->setObjectName(QStringLiteral("passive"));
  m_pEager->setObjectName(QStringLiteral("eager"));
  m_pNotifications->setObjectName(QStringLiteral("notifications"));
  setWindowTitle(QStringLiteral("Options"));
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Max. Threads:"), m_pMaxThreads);
  form->addRow(QStringLiteral("Max. Threads per Site:"), m_pMaxThreadsPerSite);
  form->addRow(QStringLiteral("Time between retries:"), m_pRetryTime);
  form->addRow(QStringLiteral("Give up after failed tries (0: never):"), m_pMaxTries);
  m_pMaxTries->setToolTip(QStringLiteral("A file that failed this many times stays in the queue, marked failed, "
                                         "and is not tried again until you choose Retry on its menu."));
  form->addRow(QStringLiteral("Connections per file:"), m_pSegments);
  m_pSegments->setToolTip(QStringLiteral("A large file from a server that sends parts comes over this many "
                                         "connections at once; each counts against the thread limits."));
  form->addRow(QStringLiteral("Limit rate, bytes/s (500K, 2M; 0: none):"), m_pLimitRate);
  m_pLimitRate->setToolTip(QStringLiteral("All transfers together move at most this many bytes a second, each "
                                          "getting an equal share. K, M and G multiply by 1024, 1024\u00b2 and "
                                          "1024\u00b3. A change applies at once, also to running transfers."));
  form->addRow(m_pPassive);
  m_pEager->setToolTip(QStringLiteral("Starts every transfer the limits allow at once, rather than one at a time "
                                      "with a pause between passes; a failed file is tried again after the time "
                                      "between retries."));
  form->addRow(m_pEager);
  m_pNotifications->setToolTip(QStringLiteral("A desktop notification names the file that failed, or the list file "
                                              "whose batch ended; the batch's notification opens the download folder."));
  form->addRow(m_pNotifications);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &COptionsDlg::reject);
  SetAccessibleNames(this);
}

// Refills the widgets from the members each time the dialog is shown, so members set after
// construction but before exec() take effect. The rate is shown as a plain byte count, not in K or
// M form.
void COptionsDlg::showEvent(QShowEvent* event) {
  m_pMaxThreads->setText(QString::number(m_nMaxThreads));
  m_pMaxThreadsPerSite->setText(QString::number(m_nMaxThreadsPerSite));
  m_pRetryTime->setText(QString::number(m_nRetryTime));
  m_pMaxTries->setText(QString::number(m_nMaxTries));
  m_pSegments->setText(QString::number(m_nSegments));
  m_pLimitRate->setText(QString::number(m_nLimitRate));
  m_pPassive->setChecked(m_bPassive);
  m_pEager->setChecked(m_bEager);
  m_pNotifications->setChecked(m_bNotifications);
  QDialog::showEvent(event);
}

// The first failing check returns without calling QDialog::accept, so the dialog stays open with
// that edit's value to correct. Earlier edits that passed stay as typed but are not yet stored.
void COptionsDlg::accept() {
  // Checked in the order of the edits; the members change only when all pass.
  int maxThreads = 0, maxThreadsPerSite = 0, retryTime = 0, maxTries = 0, segments = 0, limitRate = 0;
  if (!CheckIntegerEdit(m_pMaxThreads, kMinMaxThreads, kMaxMaxThreads, maxThreads)) return;
  if (!CheckIntegerEdit(m_pMaxThreadsPerSite, kMinMaxThreadsPerSite, kMaxMaxThreadsPerSite, maxThreadsPerSite))
    return;
  if (!CheckIntegerEdit(m_pRetryTime, kMinRetryTime, kMaxRetryTime, retryTime)) return;
  if (!CheckIntegerEdit(m_pMaxTries, kMinMaxTries, kMaxMaxTries, maxTries)) return;
  if (!CheckIntegerEdit(m_pSegments, kMinSegments, kMaxSegments, segments)) return;
  if (!CheckLimitRate(limitRate)) return;
  m_nMaxThreads = maxThreads;
  m_nMaxThreadsPerSite = maxThreadsPerSite;
  m_nRetryTime = retryTime;
  m_nMaxTries = maxTries;
  m_nSegments = segments;
  m_nLimitRate = limitRate;
  m_bPassive = m_pPassive->isChecked();
  m_bEager = m_pEager->isChecked();
  m_bNotifications = m_pNotifications->isChecked();
  QDialog::accept();
}

// As CheckIntegerEdit, for a rate written as for curl and wget.
bool COptionsDlg::CheckLimitRate(int& bytesPerSecond) {
  // Leading and trailing blanks are trimmed before parsing. On failure the user sees the accepted
  // form from LimitRateForm, and the edit is focused and fully selected so the next keystrokes
  // replace it. Returning false keeps the dialog open.
  if (ParseLimitRate(m_pLimitRate->text().trimmed().toStdString(), bytesPerSecond)) return true;
  QMessageBox::warning(this, QStringLiteral("Ferrow"),
                       QStringLiteral("Please enter %1.").arg(QString::fromStdString(LimitRateForm())));
  m_pLimitRate->setFocus(Qt::OtherFocusReason);
  m_pLimitRate->selectAll();
  return false;
}
