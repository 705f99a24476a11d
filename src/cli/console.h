#pragma once
// Console pieces the commands share: byte counts and the progress bar as the
// user reads them, and the log target that collects the protocol log.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/log_target.h"

// Text as ferrow-cli prints it: control characters (C0, DEL, and C1 in
// UTF-8) and bytes that are not UTF-8 are shown escaped, as \r, \n, \t or
// \xHH, so that a name from a server, a URL or a setting can neither move the
// cursor nor retitle, clear or rewrite the terminal; so are the bidirectional
// controls (U+202E and its kin, as their UTF-8 bytes), so that a name cannot
// show its characters in another order. Printable text, UTF-8 included,
// stays as it is. Every line the commands print passes through it.
std::string ConsoleText(const std::string& text);

// "512 B", "200.0 KiB", "3.5 MiB": binary units, one decimal above bytes.
std::string FormatBytes(std::int64_t bytes);

// "[#########---------------------]  30%", full when `size` is 0.
std::string ProgressBar(std::int64_t bytes, std::int64_t size);

// The protocol or batch log, one "[thread id] text" line per reply, command
// and status. Workers log from their own threads; the lines wait here until
// the thread that owns the console prints them, so they never cut into a
// progress display.
class CConsoleLog : public CLogTarget {
 public:
  void LogReply(const std::string& text) override { Add(text); }
  void LogCommand(const std::string& text) override { Add(text); }
  void LogStatus(const std::string& text) override { Add(text); }

  // The lines logged since the last call, oldest first.
  std::vector<std::string> Take();

 private:
  void Add(const std::string& text);

  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};
