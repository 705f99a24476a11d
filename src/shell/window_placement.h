#pragma once
// Where the main window stands and how its panes share it. The first start
// opens the window at a size that fits the screen's available area, with
// every pane readable; each later start comes back as the last one closed:
// size, place, maximised or not, and the splitters' positions (the "Window"
// section of the settings).
#include <QRect>
#include <QSize>

class QMainWindow;
class QSplitter;

namespace window_placement {

// The size of a first start on a screen whose available area is `available`:
// most of it, never more.
QSize FirstSize(const QRect& available);

// Before the window is first shown: the saved placement, or the first one.
// `rows` holds the two logs above the lower row, `columns` the lower row's
// three panes.
void Restore(QMainWindow& window, QSplitter& rows, QSplitter& columns);
// When the window closes.
void Save(const QMainWindow& window, const QSplitter& rows, const QSplitter& columns);

}  // namespace window_placement
