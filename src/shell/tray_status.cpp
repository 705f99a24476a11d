#include "shell/tray_status.h"

#include <algorithm>

CTrayStatus TrayStatusFor(bool running, int started, int capacity, int transferring) {
  if (!running) return {QStringLiteral("Idle"), 0};
  CTrayStatus status;
  // Lowering the limits while a batch runs can leave more workers than the
  // new capacity: that is a full load, not negative idle slots.
  const int idle = std::max(0, capacity - started);
  status.tip = QStringLiteral("%1 Transferring, %2 Attempting, %3 Idle")
                   .arg(transferring)
                   .arg(started - transferring)
                   .arg(idle)
                   .left(kTrayTipLimit);
  if (capacity <= 0) {
    status.level = 4;
  } else {
    // 64-bit: the limits go up to 999,999,999 workers.
    status.level = static_cast<int>(std::min<long long>(4, 4LL * transferring / capacity));
    if (transferring > 0 && status.level == 0) status.level = 1;
  }
  return status;
}
