/*
 * Finds the ports the kernel hands out automatically and binds sockets to random ones among them.
 * FromText parses the range text and the reserved-port text, OfThisSystem does so once per process
 * from /proc, and Bind draws ports from a per-thread generator, skipping any that Contains
 * rejects.
 */
#include "platform/ephemeral_ports.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr unsigned kHighestPort = 65535;

std::string ReadAll(const char* path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// "a" or "a-b", with nothing else in it.
bool ReadRange(const std::string& text, unsigned& low, unsigned& high) {
  std::istringstream in(text);
  char dash = 0;
  if (!(in >> low)) return false;
  high = low;
  // A dash must be followed by a second number: "9000x" fails on 'x', while "8080" has no dash and
  // keeps high equal to low.
  if (in >> dash && (dash != '-' || !(in >> high))) return false;
  in >> std::ws;
  return in.eof() && low <= high && high <= kHighestPort;
}

std::mt19937& RandomOfThisThread() {
  // Seeded once per thread, so threads never share a generator.
  thread_local std::mt19937 random(std::random_device{}());
  return random;
}

}  // namespace

CEphemeralPorts CEphemeralPorts::FromText(const std::string& range, const std::string& reserved) {
  CEphemeralPorts ports;
  std::istringstream in(range);
  unsigned low = 0, high = 0;
  // Low 0 is refused because IsEmpty would read it as no range at all.
  if (!(in >> low >> high) || !(in >> std::ws).eof() || low == 0 || low > high || high > kHighestPort)
    return ports;
  ports.m_nLow = low;
  ports.m_nHigh = high;
  std::istringstream list(reserved);
  for (std::string piece; std::getline(list, piece, ',');) {
    unsigned first = 0, last = 0;
    // Pieces that do not parse, such as a blank list, are dropped.
    if (ReadRange(piece, first, last)) ports.m_reserved.emplace_back(first, last);
  }
  return ports;
}

const CEphemeralPorts& CEphemeralPorts::OfThisSystem() {
  static const CEphemeralPorts ports = FromText(ReadAll("/proc/sys/net/ipv4/ip_local_port_range"),
                                                ReadAll("/proc/sys/net/ipv4/ip_local_reserved_ports"));
  return ports;
}

bool CEphemeralPorts::Contains(unsigned port) const {
  if (IsEmpty() || port < m_nLow || port > m_nHigh) return false;
  for (const auto& [first, last] : m_reserved)
    if (port >= first && port <= last) return false;
  return true;
}

int CEphemeralPorts::Bind(const std::function<int(unsigned port)>& bindTo) const {
  if (!IsEmpty()) {
    std::uniform_int_distribution<unsigned> pick(m_nLow, m_nHigh);
    for (int tried = 0; tried < kTries; ++tried) {
      const unsigned port = pick(RandomOfThisThread());
      // A reserved port still uses up one of the kTries.
      if (!Contains(port)) continue;
      const int result = bindTo(port);
      // Any result other than a taken port ends the search.
      if (result == 0 || errno != EADDRINUSE) return result;
    }
  }
  return bindTo(0);
}
