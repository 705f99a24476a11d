#pragma once
// What the tray icon says about the batch: its tip and its load level.
#include <QString>

struct CTrayStatus {
  QString tip;
  int level = 0;  // 0 idle to 4 every slot transferring
};

// The tip a tray icon may carry, in characters.
constexpr int kTrayTipLimit = 63;

// `running` false: the batch is idle. Otherwise `started` workers (attempting
// or transferring), `transferring` of them moving data, out of `capacity`.
CTrayStatus TrayStatusFor(bool running, int started, int capacity, int transferring);
