#pragma once
// The Options dialog: the batch's three limits, the tries an item gets,
// the connections per file, the rate limit, passive FTP, eager mode and the
// desktop notifications.
// Set the members, exec(), and after Accepted read them back; OK checks each
// edit (range and messages as CheckIntegerEdit) and stays open on the first
// that fails.
#include <QDialog>

#include "engine/download_manager.h"
#include "shell/batch_notifier.h"

class QCheckBox;
class QLineEdit;

class COptionsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit COptionsDlg(QWidget* parent = nullptr);

  int m_nMaxThreads = kDefaultMaxThreads;
  int m_nMaxThreadsPerSite = kDefaultMaxThreadsPerSite;
  int m_nRetryTime = kDefaultRetryTime;
  int m_nMaxTries = kDefaultMaxTries;
  int m_nSegments = kDefaultSegments;
  int m_nLimitRate = kDefaultLimitRate;
  bool m_bPassive = kDefaultPassive;
  bool m_bEager = kDefaultEager;
  bool m_bNotifications = kDefaultNotifications;

  QLineEdit* MaxThreadsEdit() const { return m_pMaxThreads; }
  QLineEdit* MaxThreadsPerSiteEdit() const { return m_pMaxThreadsPerSite; }
  QLineEdit* RetryTimeEdit() const { return m_pRetryTime; }
  QLineEdit* MaxTriesEdit() const { return m_pMaxTries; }
  QLineEdit* SegmentsEdit() const { return m_pSegments; }
  QLineEdit* LimitRateEdit() const { return m_pLimitRate; }
  QCheckBox* PassiveCheck() const { return m_pPassive; }
  QCheckBox* EagerCheck() const { return m_pEager; }
  QCheckBox* NotificationsCheck() const { return m_pNotifications; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool CheckLimitRate(int& bytesPerSecond);

 private:
  QLineEdit* m_pMaxThreads;
  QLineEdit* m_pMaxThreadsPerSite;
  QLineEdit* m_pRetryTime;
  QLineEdit* m_pMaxTries;
  QLineEdit* m_pSegments;
  QLineEdit* m_pLimitRate;
  QCheckBox* m_pPassive;
  QCheckBox* m_pEager;
  QCheckBox* m_pNotifications;
};
