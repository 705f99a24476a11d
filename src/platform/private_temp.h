#pragma once
// The program's private folder for temporary files: "ferrow-<uid>" in the
// user's runtime folder ($XDG_RUNTIME_DIR), or else in the system's temporary
// folder. Only its owner may enter it (0700), and it is never reached through
// a link: a link planted at the folder's name makes it unusable, one planted
// at a file's name is removed, never followed.
//
// Files are named for the thread that makes them: a lower-case prefix and
// the thread's id in upper-case hexadecimal ("ftp1A4"). A file whose thread
// is gone (its process was killed) is stale; the program's folder is rid of
// those the first time a process asks for it.
#include <string>

class CPrivateTempDir {
 public:
  // The folder "ferrow-<uid>" inside `parent`; nothing is made yet.
  explicit CPrivateTempDir(const std::string& parent);

  // The program's folder. The first call in a process removes stale files.
  static CPrivateTempDir& ForProgram();

  const std::string& Path() const { return m_path; }
  // Makes the folder when it is missing; false, with the reason in `error`,
  // when it is not the user's own (see OpenFolder).
  bool EnsureFolder(std::string& error) const;

  // Makes the calling thread's file "<prefix><thread id>" afresh (exclusive,
  // no link followed, 0600), and the folder first when it is missing.
  // Returns the descriptor, open for writing, with the file's full name in
  // `path`; -1, with the reason in `error`, when the folder is not the user's
  // own or the file cannot be made.
  int CreateThreadFile(const std::string& prefix, std::string& path, std::string& error) const;

  // Opens the file `name` of the folder for reading and writing, making it
  // (0600, no link followed) and the folder when missing; an existing file is
  // kept as it is. The descriptor, with the file's full name in `path`; -1,
  // with the reason in `error`, as for CreateThreadFile. For files shared by
  // processes (locks), whose names must not end in a thread's id.
  int OpenSharedFile(const std::string& name, std::string& path, std::string& error) const;

  // Removes the files of threads that no longer run.
  void RemoveStaleFiles() const;

 private:
  int OpenFolder(std::string& error) const;

  std::string m_path;
};
