#pragma once
// Shows folders in the desktop's file manager (xdg-open, the desktop's own
// choice of program for a folder).
#include <QString>

class CDownloadManager;
class CSiteInfo;

// Opens `folder`, or the nearest of its parents that exists (a file not yet
// started has no folder of its own). false when nothing could be started.
bool OpenFolder(const QString& folder);

// Where the batch of `manager` saves the files of the remote directory `dir`
// ("/sub/", as queue items keep it) of `site`.
QString QueueFolder(const CDownloadManager& manager, CSiteInfo& site, const QString& dir);
