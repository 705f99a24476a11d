#pragma once
// The Options dialog: the batch's three limits, the tries an item gets,
// the connections per file, passive FTP and eager mode.
// Set the members, exec(), and after Accepted read them back; OK checks each
// edit (range and messages as CheckIntegerEdit) and stays open on the first
// that fails.
#include <QDialog>

#include "engine/download_manager.h"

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
  bool m_bPassive = kDefaultPassive;
  bool m_bEager = kDefaultEager;

  QLineEdit* MaxThreadsEdit() const { return m_pMaxThreads; }
  QLineEdit* MaxThreadsPerSiteEdit() const { return m_pMaxThreadsPerSite; }
  QLineEdit* RetryTimeEdit() const { return m_pRetryTime; }
  QLineEdit* MaxTriesEdit() const { return m_pMaxTries; }
  QLineEdit* SegmentsEdit() const { return m_pSegments; }
  QCheckBox* PassiveCheck() const { return m_pPassive; }
  QCheckBox* EagerCheck() const { return m_pEager; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* m_pMaxThreads;
  QLineEdit* m_pMaxThreadsPerSite;
  QLineEdit* m_pRetryTime;
  QLineEdit* m_pMaxTries;
  QLineEdit* m_pSegments;
  QCheckBox* m_pPassive;
  QCheckBox* m_pEager;
};
