#pragma once
// Ctrl-C and SIGTERM as a request to stop: the command winds its work down
// cleanly (partial files closed, so a later run resumes them). A second signal
// while it winds down ends the program at once.
#include <signal.h>

class CStopSignals {
 public:
  // Installs the handlers; the destructor puts the previous ones back.
  CStopSignals();
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // A signal has asked to stop.
  bool Requested() const;

 private:
  struct sigaction m_oldInt {};
  struct sigaction m_oldTerm {};
};
