#pragma once
// The queue document: the download manager that owns the queue, and the list
// file it is kept in. The document knows nothing of windows; the commands that
// ask the user for a file name live in CDocumentCommands.
//
// A list file is claimed (CListFileLock, on its canonical path, so a link to
// it is the same file) while a document has it open, so that two programs on
// one list file do not rewrite it after every change and lose each other's
// items: the second one shows the queue but never writes that file. ferrow-cli
// takes the same lock.
#include <QObject>
#include <QString>
#include <memory>

#include "engine/download_manager.h"

class CListFileLock;

class CFerrowDoc : public QObject {
  Q_OBJECT

 public:
  CFerrowDoc();
  ~CFerrowDoc() override;

  CDownloadManager& GetManager() { return m_manager; }

  // Absolute path of the list file, or empty for an untitled document.
  QString GetPathName() const { return m_strPathName; }
  // The file's name, or "Untitled".
  QString GetTitle() const;
  // The list file is claimed by another program: nothing is written to it.
  bool IsLockedByOther() const { return m_bLockedByOther; }

  // Merges the list file's queue into this one; the file becomes the
  // document's file. false with a message when the file cannot be read or is
  // broken (items read before the break stay queued, the path is unchanged).
  bool OpenListFile(const QString& path, QString* error);
  // File > New: the queue stays, the document becomes untitled.
  void NewDocument();

  enum class SaveResult { Saved, NeedsPath, Failed };
  // Rewrites the document's file. NeedsPath, writing nothing, when there is
  // no usable file: untitled, missing, read-only, or claimed by another
  // program; the caller decides whether to ask for one.
  SaveResult SaveToCurrentFile(QString* error);
  // Writes the queue to `path`, which becomes the document's file.
  bool SaveAs(const QString& path, QString* error);

 signals:
  // The path or the title changed.
  void pathChanged();
  // Sites and items were merged in from a list file.
  void queueLoaded();

 private:
  // Claims the file's lock (none for an empty path).
  void SetPathName(const QString& absolutePath);
  void SetPathName(const QString& absolutePath, std::unique_ptr<CListFileLock> lock, bool lockedByOther);
  bool Write(const QString& path, QString* error);

  CDownloadManager m_manager;
  QString m_strPathName;
  std::unique_ptr<CListFileLock> m_lock;
  bool m_bLockedByOther = false;
};

// The framework's texts for list file errors, with the file's name filled in.
QString NotFoundMessage(const QString& path);
QString AccessDeniedMessage(const QString& path);
// The list file is claimed by another program.
QString InUseMessage(const QString& path);
