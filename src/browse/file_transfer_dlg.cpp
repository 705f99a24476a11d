/*
 * Runs the non-modal progress dialog for one file transfer and turns each WM_FTP_PROGRESS message
 * into a status line and a bar position. The opener sets the file name, total and abort flag, then
 * calls Open(); from then on HandleMessage runs once per message, using the static helpers
 * Percent, ProgressText and SpeedText, which keep no state. Abort, Escape and the close box all
 * end in reject(), which raises the abort flag before closing, while Close() only hides the
 * window.
 */
#include "browse/file_transfer_dlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "browse/accessibility.h"
#include "protocols/ftp_client.h"

CFileTransferDlg::CFileTransferDlg(QWidget* parent)
    : QDialog(parent),
      m_pStatus(new QLineEdit(this)),
      m_wndProgress(new QProgressBar(this)),
      m_pAbort(new QPushButton(QStringLiteral("Abort"), this)) {
  setModal(false);
  m_pStatus->setReadOnly(true);
  // Wide enough for about 48 average characters of the status line.
  m_pStatus->setMinimumWidth(m_pStatus->fontMetrics().averageCharWidth() * 48);
  m_wndProgress->setRange(0, 100);
  m_pAbort->setDefault(true);
  connect(m_pAbort, &QPushButton::clicked, this, &CFileTransferDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pStatus);
  layout->addWidget(m_wndProgress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_pAbort);
  buttons->addStretch();
  layout->addLayout(buttons);
  SetAccessibleNames(this);
}

void CFileTransferDlg::Open() {
  setWindowTitle(QStringLiteral("Transferring %1").arg(m_strFileName));
  m_wndProgress->setAccessibleName(windowTitle());
  ShowNamedText(m_pStatus, QString());
  m_wndProgress->setValue(0);
  show();
}

void CFileTransferDlg::Close() { hide(); }

LRESULT CFileTransferDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_FTP_PROGRESS) return 0;
  const auto bytesPerSecond = static_cast<std::int64_t>(wParam);
  const auto bytes = static_cast<std::int64_t>(lParam);
  // A transfer that runs past m_nTotal gives more than 100; the text shows that figure while the
  // bar is held at 100.
  const int percent = Percent(bytes, m_nTotal);
  ShowNamedText(m_pStatus, ProgressText(bytes, bytesPerSecond, percent));
  m_wndProgress->setValue(std::min(percent, 100));
  return 1;
}

// Example: 2048 of 4096 bytes gives 2048 / 4096 * 100 = 0 plus 2048 * 100 / 4096 = 50, so 50. A
// negative count or an unknown total gives 0.
int CFileTransferDlg::Percent(std::int64_t bytes, std::uint64_t total) {
  if (total == 0 || bytes <= 0) return 0;
  const auto done = static_cast<std::uint64_t>(bytes);
  // In two steps, so that no product leaves 64 bits.
  return static_cast<int>(done / total * 100 + done % total * 100 / total);
}

QString CFileTransferDlg::ProgressText(std::int64_t bytes, std::int64_t bytesPerSecond, int percent) {
  return QStringLiteral("%1 bytes at %2 (%3 %).").arg(bytes).arg(SpeedText(bytesPerSecond)).arg(percent);
}

// Decimal units, as network speeds are given: 6855800 -> "6.86 MB/s".
QString CFileTransferDlg::SpeedText(std::int64_t bytesPerSecond) {
  // Below 1000 the plain count is shown; a negative speed shows as 0 B/s.
  if (bytesPerSecond < 1000) return QStringLiteral("%1 B/s").arg(std::max<std::int64_t>(bytesPerSecond, 0));
  return QLocale::c().formattedDataSize(bytesPerSecond, 2, QLocale::DataSizeSIFormat) + QStringLiteral("/s");
}

QString CFileTransferDlg::GetProgressText() const { return m_pStatus->text(); }

int CFileTransferDlg::GetProgressPosition() const { return m_wndProgress->value(); }

void CFileTransferDlg::reject() {
  if (m_pbAbort) {
    std::unique_lock<CMutex> lock;
    // With no mutex the flag is written unlocked; with one, the lock is held only while the flag
    // is set, and it is released before the dialog closes.
    if (m_pAbortMutex) lock = std::unique_lock<CMutex>(*m_pAbortMutex);
    *m_pbAbort = true;
  }
  QDialog::reject();
}
