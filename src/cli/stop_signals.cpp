/*
 * Turns SIGINT and SIGTERM into a flag that Requested reads and puts the previous handlers back on
 * destruction; SA_RESETHAND restores the default action after the first signal.
 */
#include "cli/stop_signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_bStopRequested = 0;

void OnStopSignal(int) { g_bStopRequested = 1; }

}  // namespace

CStopSignals::CStopSignals() {
  // Clears a request left by an earlier instance.
  g_bStopRequested = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;  // the next one takes the default action
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &m_oldInt);
  sigaction(SIGTERM, &action, &m_oldTerm);
}

CStopSignals::~CStopSignals() {
  sigaction(SIGINT, &m_oldInt, nullptr);
  sigaction(SIGTERM, &m_oldTerm, nullptr);
}

bool CStopSignals::Requested() const { return g_bStopRequested != 0; }
