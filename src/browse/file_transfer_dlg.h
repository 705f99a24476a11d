#pragma once
// The "File Transfer" dialog: shown without a modal loop while one file of a
// manual transfer goes up or down. The client sends it its progress (bytes so
// far and speed, WM_FTP_PROGRESS); its text and bar follow. "Abort" (also
// Escape and the close box) sets the opener's abort flag and closes it.
//
// The opener fills m_strFileName, m_nTotal and the abort flag, then Open();
// Close() when the transfer is over. The object keeps its last values between
// transfers; only its window comes and goes.
#include <QDialog>
#include <cstdint>

#include "platform/message_target.h"
#include "platform/mutex.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

class CFileTransferDlg : public QDialog, public CMessageTarget {
  Q_OBJECT

 public:
  explicit CFileTransferDlg(QWidget* parent = nullptr);

  // "Transferring %s" with the file name as the title, an empty text and bar,
  // shown.
  void Open();
  void Close();

  // WM_FTP_PROGRESS: wParam bytes per second, lParam bytes so far. Returns 1.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Share of `bytes` in `total` in whole percent; 0 when the total is unknown (0).
  static int Percent(std::int64_t bytes, std::uint64_t total);
  // "2048 bytes at 2.50 kB/s (50 %)."
  static QString ProgressText(std::int64_t bytes, std::int64_t bytesPerSecond, int percent);
  // "512 B/s", "2.50 kB/s", "6.86 MB/s".
  static QString SpeedText(std::int64_t bytesPerSecond);

  QString GetProgressText() const;
  int GetProgressPosition() const;
  QPushButton* AbortButton() const { return m_pAbort; }

  QString m_strFileName;
  // Size of the whole file in bytes; 0 when the opener does not know it.
  std::uint64_t m_nTotal = 0;
  // The opener's abort flag and the mutex it is read under.
  bool* m_pbAbort = nullptr;
  CMutex* m_pAbortMutex = nullptr;

 public slots:
  // Abort.
  void reject() override;

 private:
  QLineEdit* m_pStatus;
  QProgressBar* m_wndProgress;
  QPushButton* m_pAbort;
};
