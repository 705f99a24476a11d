#include "shell/ferrow_doc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/list_file.h"
#include "engine/list_file_lock.h"

namespace {

// Takes the lock of a list file. Null when it cannot be had: *lockedByOther
// tells a lock held by another program from a lock that cannot be made at all
// (no private folder), where the window goes on without one.
std::unique_ptr<CListFileLock> Claim(const QString& listPath, bool* lockedByOther) {
  auto lock = std::make_unique<CListFileLock>(listPath.toStdString());
  const CListFileLock::EState state = lock->Acquire(std::chrono::milliseconds(0));
  *lockedByOther = state == CListFileLock::EState::kInUse;
  return state == CListFileLock::EState::kHeld ? std::move(lock) : nullptr;
}

bool SameFile(const QString& path, const CListFileLock* lock) {
  return lock && !path.isEmpty() && CanonicalListPath(path.toStdString()) == lock->CanonicalPath();
}

// Why a list file cannot be read, in the framework's words.
QString OpenFailure(const QString& path) {
  if (!QFileInfo::exists(path)) return NotFoundMessage(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) && file.error() == QFileDevice::PermissionsError)
    return AccessDeniedMessage(path);
  return QStringLiteral("Failed to open document.");
}

}  // namespace

QString NotFoundMessage(const QString& path) { return QStringLiteral("%1 was not found.").arg(path); }

QString AccessDeniedMessage(const QString& path) { return QStringLiteral("Access to %1 was denied.").arg(path); }

QString InUseMessage(const QString& path) {
  return QStringLiteral("%1 is in use by another Ferrow: this window will not write to it.").arg(path);
}

CFerrowDoc::CFerrowDoc() = default;

CFerrowDoc::~CFerrowDoc() = default;

QString CFerrowDoc::GetTitle() const {
  return m_strPathName.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(m_strPathName).fileName();
}

bool CFerrowDoc::OpenListFile(const QString& path, QString* error) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QFileInfo info(absolute);
  if (!info.isFile() || !info.isReadable()) {
    if (error) *error = OpenFailure(absolute);
    return false;
  }
  std::string reason;
  const bool loaded = LoadListFile(m_manager, absolute.toStdString(), &reason);
  // Whatever was read before a break is queued now: the tree shows it.
  emit queueLoaded();
  if (!loaded) {
    if (error) *error = QString::fromStdString(reason);
    return false;
  }
  SetPathName(absolute);
  return true;
}

void CFerrowDoc::NewDocument() { SetPathName(QString()); }

CFerrowDoc::SaveResult CFerrowDoc::SaveToCurrentFile(QString* error) {
  if (m_strPathName.isEmpty() || m_bLockedByOther) return SaveResult::NeedsPath;
  const QFileInfo info(m_strPathName);
  if (!info.isFile() || !info.isWritable()) return SaveResult::NeedsPath;
  return Write(m_strPathName, error) ? SaveResult::Saved : SaveResult::Failed;
}

bool CFerrowDoc::SaveAs(const QString& path, QString* error) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (SameFile(absolute, m_lock.get())) return Write(absolute, error);
  bool lockedByOther = false;
  std::unique_ptr<CListFileLock> lock = Claim(absolute, &lockedByOther);
  if (lockedByOther) {
    if (error) *error = InUseMessage(absolute);
    return false;
  }
  if (!Write(absolute, error)) return false;
  SetPathName(absolute, std::move(lock), false);
  return true;
}

void CFerrowDoc::SetPathName(const QString& absolutePath) {
  // Our own claim on the file stays ours when it is opened again.
  if (SameFile(absolutePath, m_lock.get())) {
    m_strPathName = absolutePath;
    emit pathChanged();
    return;
  }
  bool lockedByOther = false;
  std::unique_ptr<CListFileLock> lock;
  if (!absolutePath.isEmpty()) lock = Claim(absolutePath, &lockedByOther);
  SetPathName(absolutePath, std::move(lock), lockedByOther);
}

void CFerrowDoc::SetPathName(const QString& absolutePath, std::unique_ptr<CListFileLock> lock, bool lockedByOther) {
  m_lock = std::move(lock);
  m_bLockedByOther = lockedByOther;
  m_strPathName = absolutePath;
  emit pathChanged();
}

bool CFerrowDoc::Write(const QString& path, QString* error) {
  std::string reason;
  if (SaveListFile(m_manager, path.toStdString(), &reason)) return true;
  if (error) *error = QStringLiteral("Failed to save document.\n%1").arg(QString::fromStdString(reason));
  return false;
}
