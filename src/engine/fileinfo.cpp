#include "engine/fileinfo.h"

#include <utility>

CFileInfo::CFileInfo() = default;

CFileInfo::CFileInfo(std::string dir, std::string name) : m_strDir(std::move(dir)), m_strName(std::move(name)) {}

CFileInfo::~CFileInfo() = default;

std::string CFileInfo::GetDir() const { return LockedRead(m_hMutex, m_strDir); }

void CFileInfo::SetDir(const std::string& dir) { LockedWrite(m_hMutex, m_strDir, dir); }

std::string CFileInfo::GetName() const { return LockedRead(m_hMutex, m_strName); }

void CFileInfo::SetName(const std::string& name) { LockedWrite(m_hMutex, m_strName, name); }

std::string CFileInfo::GetFullPath() const {
  CMutexLock lock(m_hMutex);
  std::string path = m_strDir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + m_strName;
}
