/*
 * Helpers shared by the fuzz targets: Require reports an escaped detail and aborts, while
 * TakePattern and SplitBySeed turn one input into the bytes and the cuts to apply to them.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void Require(bool condition, const char* what, const std::string& detail) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n  %s\n", what, Escaped(detail).c_str());
  std::abort();
}

std::string Escaped(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    // Backslash is escaped too, so a backslash in the text never reads as the start of an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}

PatternedInput TakePattern(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  // With size 5 and data[0] = 200, the pattern takes the 4 remaining bytes and the body is empty.
  const std::size_t patternLength = std::min<std::size_t>(data[0], size - 1);
  const char* text = reinterpret_cast<const char*>(data);
  return {std::string(text + 1, patternLength), std::string(text + 1 + patternLength, size - 1 - patternLength)};
}

std::vector<std::string> SplitBySeed(const std::string& bytes, const std::string& seed) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  for (const unsigned char c : seed) {
    if (pos >= bytes.size()) break;
    // A seed byte of 130 gives 1 + 130 % 64 = 3 bytes; substr clips the final piece at the end.
    const std::size_t length = 1 + c % 64;
    pieces.push_back(bytes.substr(pos, length));
    pos += length;
  }
  if (pos < bytes.size()) pieces.push_back(bytes.substr(pos));
  return pieces;
}
