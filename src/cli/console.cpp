#include "cli/console.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/thread.h"

namespace {

constexpr int kProgressBarWidth = 30;

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    return text;
  }
  double scaled = static_cast<double>(bytes) / 1024;
  int unit = 0;
  for (; scaled >= 1024 && unit < 3; ++unit) scaled /= 1024;
  std::snprintf(text, sizeof text, "%.1f %s", scaled, kUnits[unit]);
  return text;
}

std::string ProgressBar(std::int64_t bytes, std::int64_t size) {
  const double fraction = std::clamp(size > 0 ? static_cast<double>(bytes) / size : 1.0, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kProgressBarWidth);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  return "[" + std::string(filled, '#') + std::string(kProgressBarWidth - filled, '-') + "] " + percent;
}

std::vector<std::string> CConsoleLog::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::exchange(m_lines, {});
}

void CConsoleLog::Add(const std::string& text) {
  const std::string line = "[" + std::to_string(CurrentThreadId()) + "] " + text;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(line);
}
