#pragma once
// Message targets stand in for windows: an object that belongs to the thread
// that created it and handles (message, wParam, lParam) there.
//
// PostMessageTo queues the message for the target's thread and returns.
// SendMessageTo runs the handler on the target's thread and waits for its
// result; on the target's own thread it is a direct call. The target's thread
// must be pumping (PumpMessages, PumpFor or a Qt event loop) for either to be
// delivered. A message for a target that no longer exists is dropped: posting
// fails, a pending one is discarded, a waiting sender gets 0.
#include <memory>

#include "platform/types.h"

class CMessageTarget {
 public:
  CMessageTarget();
  virtual ~CMessageTarget();

  CMessageTarget(const CMessageTarget&) = delete;
  CMessageTarget& operator=(const CMessageTarget&) = delete;

  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 private:
  friend bool PostMessageTo(CMessageTarget*, UINT, WPARAM, LPARAM);
  friend LRESULT SendMessageTo(CMessageTarget*, UINT, WPARAM, LPARAM);
  class Receiver;
  std::unique_ptr<Receiver> m_receiver;
};

// false when the target does not exist (null or already destroyed).
bool PostMessageTo(CMessageTarget* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// 0 when the target does not exist or is destroyed before it handles the message.
LRESULT SendMessageTo(CMessageTarget* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
