#pragma once
// The four most recently used list files, newest first, kept in the settings
// profile as "Recent File List"/"File1" to "File4".
#include <QStringList>

class CRecentFileList {
 public:
  static constexpr int kSize = 4;

  CRecentFileList();
  const QStringList& Files() const { return m_files; }
  // Moves `path` to the front, written to the profile at once.
  void Add(const QString& path);
  void Remove(const QString& path);

 private:
  void Store() const;
  QStringList m_files;
};
