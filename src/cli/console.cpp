#include "cli/console.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/thread.h"

namespace {

constexpr int kProgressBarWidth = 30;

void AppendEscaped(unsigned char byte, std::string& out) {
  switch (byte) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    default: {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
}

// The length a UTF-8 lead byte announces; 0 for a byte that cannot lead.
std::size_t LeadLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there
// is none there: a stray byte, a cut, overlong or surrogate sequence.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t length = LeadLength(byte(0));
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  const unsigned char lead = byte(0), second = byte(1);
  const bool overlongOrSurrogate = (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                                   (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F);
  return overlongOrSurrogate ? 0 : length;
}

// The characters that reorder text on a terminal that honours them: the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069). A name holding U+202E would
// show its end first ("exe.txt" for "txt.exe").
bool IsBidiControl(const std::string& text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 2) return byte(0) == 0xD8 && byte(1) == 0x9C;
  if (length != 3 || byte(0) != 0xE2) return false;
  if (byte(1) == 0x80) return byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE);
  return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
}

}  // namespace

std::string ConsoleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    const std::size_t length = byte >= 0x80 ? Utf8Length(text, i) : 0;
    // U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls, CSI among them.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (length == 0 || c1 || IsBidiControl(text, i, length)) {
      for (std::size_t end = i + std::max<std::size_t>(length, 1); i < end; ++i)
        AppendEscaped(static_cast<unsigned char>(text[i]), out);
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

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
