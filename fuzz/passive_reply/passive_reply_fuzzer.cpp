// What a server names for a passive data connection. Properties: an EPSV
// port is 0 (no answer) or 1 to 65535, the number written after "(" and three
// delimiters; a PASV reply that is taken names a dotted IPv4 address and a
// port from 1 to 65535, and its six numbers are the numbers written in it,
// each 0 to 255 as written (blanks before a number allowed, nothing else).
#include <arpa/inet.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "protocols/passive_reply.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the digits at `at` (moved past them), or -1 when there are
// none or they make more than 255.
int ByteAt(const std::string& text, std::size_t& at) {
  const std::size_t first = at;
  long value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    value = std::min(value * 10 + (text[at] - '0'), 1000L);
    ++at;
  }
  return at == first || value > 255 ? -1 : static_cast<int>(value);
}

// The six numbers as the reply writes them after its first digit past the
// code; empty when they are not there in that form.
std::vector<int> SixNumbersAsWritten(const std::string& text) {
  std::size_t at = text.find_first_of("0123456789", 3);
  if (at == std::string::npos) return {};
  std::vector<int> numbers;
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != ',')) return {};
    while (i > 0 && at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    const int value = ByteAt(text, at);
    if (value < 0) return {};
    numbers.push_back(value);
  }
  return numbers;
}

void CheckEpsv(const std::string& text) {
  const unsigned port = PortFromEpsvReply(text);
  Require(port <= 65535, "an EPSV port is at most 65535", std::to_string(port));
  if (port == 0) return;
  static const std::regex kForm(R"(^\((.)\1\1(\d{1,5}?)\1\))");
  std::smatch match;
  const std::string rest = text.substr(text.find('('));
  Require(std::regex_search(rest, match, kForm) && std::stoul(match[2].str()) == port,
          "the EPSV port is the number written between the delimiters", text);
}

void CheckPasv(const std::string& text) {
  std::string address;
  unsigned port = 0;
  if (!ParsePasvReply(text, address, port)) return;
  in_addr parsed{};
  Require(inet_pton(AF_INET, address.c_str(), &parsed) == 1, "a PASV address is a dotted IPv4 address", address);
  Require(port >= 1 && port <= 65535, "a PASV port is 1 to 65535", std::to_string(port));
  const std::vector<int> n = SixNumbersAsWritten(text);
  Require(n.size() == 6, "a PASV reply that is taken writes six numbers of 0 to 255", text);
  const std::string written = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                              std::to_string(n[3]);
  Require(address == written && port == static_cast<unsigned>(n[4] * 256 + n[5]),
          "the PASV address and port are the numbers written", text + "\n  " + address + " " + std::to_string(port));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckEpsv(text);
  CheckPasv(text);
  return 0;
}
