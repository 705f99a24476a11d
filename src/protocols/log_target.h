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
};
