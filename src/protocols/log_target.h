#pragma once
// Where the protocol engine writes its log lines: the replies it received, the
// commands it sent and its own status lines. Implementations must accept calls
// from any thread, since each transfer worker logs from its own.
#include <string>

class CLogTarget {
 public:
  virtual ~CLogTarget() = default;
  virtual void LogReply(const std::string& text) = 0;
  virtual void LogCommand(const std::string& text) = 0;
  virtual void LogStatus(const std::string& text) = 0;
  // A failure that the log alone explains and the user must see even where
  // the rest of the log is not shown (a full disk, with the system's reason).
  // A status line, unless the target tells them apart.
  virtual void LogError(const std::string& text) { LogStatus(text); }
};
