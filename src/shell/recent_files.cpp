/*
 * Keeps the recent list in memory and rewrites every one of the kSize profile keys on each Add or
 * Remove. Slots past the end of the list are blanked so that old entries do not come back.
 */
#include "shell/recent_files.h"

#include "platform/profile.h"

namespace {

constexpr char kSection[] = "Recent File List";

// Index 0 maps to "File1", so the keys run from File1 to File4.
std::string KeyOf(int index) { return "File" + std::to_string(index + 1); }

}  // namespace

CRecentFileList::CRecentFileList() {
  for (int i = 0; i < kSize; ++i) {
    const QString path = QString::fromStdString(GetProfileString(kSection, KeyOf(i), ""));
    // Empty keys and duplicates are skipped, so gaps in the profile close up.
    if (!path.isEmpty() && !m_files.contains(path)) m_files << path;
  }
}

void CRecentFileList::Add(const QString& path) {
  m_files.removeAll(path);
  m_files.prepend(path);
  while (m_files.size() > kSize) m_files.removeLast();
  Store();
}

void CRecentFileList::Remove(const QString& path) {
  m_files.removeAll(path);
  Store();
}

void CRecentFileList::Store() const {
  for (int i = 0; i < kSize; ++i)
    WriteProfileString(kSection, KeyOf(i), i < m_files.size() ? m_files[i].toStdString() : std::string());
}
