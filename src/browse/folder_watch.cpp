#include "browse/folder_watch.h"

#include <QDir>

CFolderWatch::CFolderWatch(QObject* parent) : QObject(parent) {
  m_settle.setSingleShot(true);
  m_settle.setInterval(kPauseMs);
  connect(&m_settle, &QTimer::timeout, this, &CFolderWatch::changed);
  // A file being written changes all the time: the pane hears of it at most
  // once a pause, never later than one pause after a change.
  const auto soon = [this] {
    if (!m_settle.isActive()) m_settle.start();
  };
  connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, soon);
  connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, soon);
}

void CFolderWatch::Clear() {
  for (const QStringList& paths : {m_watcher.files(), m_watcher.directories()})
    if (!paths.isEmpty()) m_watcher.removePaths(paths);
}

void CFolderWatch::Watch(const QString& folder, const QStringList& fileNames) {
  Clear();
  m_settle.stop();
  m_watcher.addPath(folder);
  QStringList files;
  const QDir dir(folder);
  for (const QString& name : fileNames.mid(0, kMaxFiles)) files << dir.filePath(name);
  if (!files.isEmpty()) m_watcher.addPaths(files);
}
