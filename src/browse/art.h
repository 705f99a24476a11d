#pragma once
// Ferrow's art from res/ (compiled in): the 32-cell image strip of the panes
// and the queue tree, the tray icons for the batch's load, the application
// icon. Use on the user-interface thread only (pixmaps live there).
#include <QIcon>
#include <QPixmap>

// Cells of the image strip that the panes and the queue tree use.
enum EStripCell {
  kCellFolder = 0,                 // a folder; also a site with nothing to report
  kCellFile = 1,                   // a queued file, idle
  kCellSiteAttempting = 2,         // a site with an item being attempted
  kCellFileAttempting = 3,
  kCellSiteTransferring = 4,       // a site with an item transferring
  kCellFileTransferring = 5,
  kCellSitePermissionDenied = 6,
  kCellSiteConnectFailed = 7,
  kCellSiteFileUnavailable = 8,
  kCellUpArrow = 9,                // the ".." row of the file panes
  kCellDot = 12,                   // a log line, a status line
};
constexpr int kStripCellCount = 32;
constexpr int kStripCellSize = 20;

// One 20 x 20 cell of the strip, magenta made transparent. Null outside 0..31.
QPixmap StripPixmap(int cell);
// The cell as an icon that is drawn anew for screens of 2 and 3 times the
// pixel density, so that it stays sharp there instead of being scaled up.
QIcon StripIcon(int cell);

// The tray icon for load level 0 (idle) to 4 (full); 0 for any other level.
QIcon LoadLevelIcon(int level);

// The application icon, in every size that res/ has.
QIcon ApplicationIcon();
