#pragma once
// Binding a socket to "any port" without the kernel's own search for one.
//
// The kernel finds a free port for a bind to port 0 by walking its port table
// under locks. After a batch of small files leaves thousands of connections
// in TIME_WAIT, that walk took most of a batch's CPU, the more so with several
// threads binding at once. A port picked at random from the system's range of
// automatic ports is one look in the kernel's hash instead; a taken one is
// picked again, and after a few misses the kernel's search still decides.
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

class CEphemeralPorts {
 public:
  // The ports the system gives out automatically: the range of
  // ip_local_port_range less those of ip_local_reserved_ports, as the two
  // files read ("32768\t60999", "8080,9000-9010"). Text that does not read
  // as a range gives no ports, and binds are left to the kernel.
  static CEphemeralPorts FromText(const std::string& range, const std::string& reserved);
  // This machine's, read once from /proc.
  static const CEphemeralPorts& OfThisSystem();

  bool IsEmpty() const { return m_nLow == 0; }
  bool Contains(unsigned port) const;

  // Calls `bindTo` with random ports of the range until one is free (it
  // returns 0) or another error than EADDRINUSE comes, at most `kTries`
  // times, then with port 0. Returns what the last call returned.
  static constexpr int kTries = 16;
  int Bind(const std::function<int(unsigned port)>& bindTo) const;

 private:
  unsigned m_nLow = 0;
  unsigned m_nHigh = 0;
  std::vector<std::pair<unsigned, unsigned>> m_reserved;
};
