/*
 * Turns a rate limit into whole bytes per second. The text is digits with an optional fraction and
 * one optional K, M or G suffix. The file also words the accepted form for messages.
 */
#include "engine/rate_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "engine/download_manager.h"

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// An unknown suffix gives 0, which ParseLimitRate takes as a rejection; case does not matter.
long double SuffixFactor(char suffix) {
  switch (std::toupper(static_cast<unsigned char>(suffix))) {
    case 'K':
      return 1024.0L;
    case 'M':
      return 1024.0L * 1024.0L;
    case 'G':
      return 1024.0L * 1024.0L * 1024.0L;
    default:
      return 0;
  }
}

// Digits, optionally a point and more digits; at least one digit in all.
// Where the number ends, or 0 when the text does not start with one.
std::size_t NumberLength(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size() && IsDigit(text[end])) ++end;
  std::size_t digits = end;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction = ++end;
    while (end < text.size() && IsDigit(text[end])) ++end;
    digits += end - fraction;
  }
  // Digits on both sides of the point count together: "5." and ".5" both give 2, while "." alone
  // gives 0.
  return digits == 0 ? 0 : end;
}

}  // namespace

bool ParseLimitRate(const std::string& text, int& bytesPerSecond) {
  const std::size_t numberEnd = NumberLength(text);
  // At most one character may follow the number, so "500KB" and "5 K" fail here.
  if (numberEnd == 0 || text.size() - numberEnd > 1) return false;
  long double factor = 1;
  if (numberEnd < text.size() && (factor = SuffixFactor(text.back())) == 0) return false;
  const long double number = std::strtold(text.substr(0, numberEnd).c_str(), nullptr);
  // "2.5M" gives 2.5 × 1048576 = 2621440; "0.5" floors to 0 and is refused below because the
  // number is above 0.
  const long double bytes = std::floor(number * factor);
  if (bytes > kMaxLimitRate || (number > 0 && bytes < 1)) return false;
  bytesPerSecond = static_cast<int>(bytes);
  return true;
}

std::string LimitRateForm() {
  return "a rate in bytes per second, such as 500000, 500K, 2.5M or 1G (K, M, G: times 1024, 1024^2, 1024^3), "
         "from 0 (no limit) to " +
         std::to_string(kMaxLimitRate);
}
