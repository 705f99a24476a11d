/*
 * Builds the escaped copy byte by byte, asking the predicate about each byte; each escaped byte
 * becomes three characters.
 */
#include "protocols/percent_escape.h"

std::string PercentEscape(const std::string& text, const std::function<bool(unsigned char)>& mustEscape) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (mustEscape(byte)) {
      escaped += '%';
      // High nibble first: '@' (0x40) becomes "%40".
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}
