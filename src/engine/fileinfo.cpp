/*
 * Builds queue items whose directory text sits behind a shared pointer, so the items of one folder
 * can share one copy, and joins directory and name into a path.
 */
#include "engine/fileinfo.h"

#include <utility>

CFileInfo::CFileInfo() : CFileInfo(std::string(), std::string()) {}

CFileInfo::CFileInfo(std::string dir, std::string name)
    : m_pDir(std::make_shared<const std::string>(std::move(dir))), m_strName(std::move(name)) {}

CFileInfo::~CFileInfo() = default;

void CFileInfo::ShareDir(const std::shared_ptr<const std::string>& dir) {
  // Only equal text is adopted, so GetDir's result never changes; a null pointer is ignored.
  if (dir && *dir == *m_pDir) m_pDir = dir;
}

std::string CFileInfo::GetFullPath() const {
  std::string path = *m_pDir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + m_strName;
}
