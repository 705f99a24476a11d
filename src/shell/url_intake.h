#pragma once
// URLs that reach the window from outside it: `ferrow URL...` on the command
// line, and those a second `ferrow` hands over. Each is queued as Add URL
// queues it; the window comes to the front; the refused ones are named.
#include <QString>
#include <QStringList>

class CMainFrame;
class QWidget;

// Queues `urls` in the frame's queue, saved as Add URL saves (not at all in a
// window whose list file is another program's). Returns the message naming
// the refused URLs, or empty.
QString QueueUrlsFromOutside(CMainFrame& frame, const QStringList& urls);

// Raises the frame above the other windows, restoring it from the tray or
// from being minimised.
void PresentFrame(CMainFrame& frame);

// A warning that does not stop the window: shown, and left to the user.
void ShowWarningLater(QWidget* parent, const QString& text);
