#pragma once
// Watches the folder a pane shows and says when its entries, or any of its
// files, have changed: new, gone, renamed, grown (a download in progress).
// A burst of changes comes as one signal, at most one per kPauseMs.
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class CFolderWatch : public QObject {
  Q_OBJECT

 public:
  explicit CFolderWatch(QObject* parent = nullptr);

  // Watches `folder` and its files (the first kMaxFiles of them; the folder's
  // own entries are watched whatever their number).
  void Watch(const QString& folder, const QStringList& fileNames);

  static constexpr int kMaxFiles = 2000;
  static constexpr int kPauseMs = 500;

 signals:
  void changed();

 private:
  void Clear();

  QFileSystemWatcher m_watcher;
  QTimer m_settle;
};
