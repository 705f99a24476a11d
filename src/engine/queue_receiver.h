#pragma once
// The receiving end of the batch's messages, for a front end that has no queue
// tree view to play that part: it removes finished items and emptied sites,
// queues the URLs the workers find (redirect targets, directory entries), and
// tells the front end after each change so that it can save the list file.
// It belongs to the thread that creates it, which must keep pumping while the
// batch runs: the scheduler waits for its answers to 1036 and 1038.
#include <string>

#include "platform/message_target.h"

class CDownloadManager;

class CQueueReceiver : public CMessageTarget {
 public:
  explicit CQueueReceiver(CDownloadManager& manager) : m_manager(manager) {}

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // After every change of the queue (an item removed, a site deleted, a URL
  // added): the place to save the list file.
  virtual void OnQueueChanged() {}
  // The state of items or sites changed (1034, 1035).
  virtual void OnRefresh() {}
  // A URL from a worker that the queue does not accept.
  virtual void OnUrlRejected(const std::string& url) {}

  CDownloadManager& m_manager;
};
