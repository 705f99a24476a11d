#include "protocols/passive_reply.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A number of 0 to 255 at `at`, after blanks; `at` is moved past it. Digits
// only: a sign, or a number that would fit only by wrapping around, is none.
bool ReadByte(const std::string& text, std::size_t& at, unsigned& value) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  const std::size_t first = at;
  value = 0;
  while (at < text.size() && IsDigit(text[at]) && value <= 255) value = value * 10 + (text[at++] - '0');
  return at > first && value <= 255 && (at == text.size() || !IsDigit(text[at]));
}

}  // namespace

unsigned PortFromEpsvReply(const std::string& text) {
  const std::size_t open = text.find('(');
  if (open == std::string::npos || open + 4 >= text.size()) return 0;
  const char delimiter = text[open + 1];
  // A printable character other than a blank, as RFC 2428 asks.
  if (delimiter < '!' || delimiter > '~') return 0;
  if (text[open + 2] != delimiter || text[open + 3] != delimiter) return 0;
  const std::size_t end = text.find(delimiter, open + 4);
  if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != ')') return 0;
  const std::string digits = text.substr(open + 4, end - open - 4);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long port = std::stoul(digits);
  return port <= 65535 ? static_cast<unsigned>(port) : 0;
}

bool ParsePasvReply(const std::string& text, std::string& address, unsigned& port) {
  std::size_t at = text.find_first_of("0123456789", 3);
  if (at == std::string::npos) return false;
  unsigned n[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != ',')) return false;
    if (!ReadByte(text, at, n[i])) return false;
  }
  port = n[4] * 256 + n[5];
  address = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
            std::to_string(n[3]);
  return port != 0;
}
