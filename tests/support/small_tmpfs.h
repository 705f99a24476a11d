// A full disk as users meet it: a small tmpfs mounted by the test itself (the
// tests run as root) in a private folder, unmounted when the object dies.
//   SmallTmpfs disk;
//   ASSERT_TRUE(disk.Mounted());
//   ... write disk.PathOf("queue.ftp") ...
//   ASSERT_TRUE(disk.Fill());   // now every write that needs a block fails
#pragma once

#include <QTemporaryDir>
#include <cstddef>
#include <string>

namespace ferrow::test {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t bytes = 64 * 1024);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return m_bMounted; }
  std::string Path() const { return m_mountPoint; }
  std::string PathOf(const std::string& name) const { return m_mountPoint + "/" + name; }
  // Takes the free space with the file "filler" until the file system says
  // it is full (ENOSPC); false when it never does.
  bool Fill() const;

 private:
  QTemporaryDir m_dir;
  std::string m_mountPoint;
  bool m_bMounted = false;
};

}  // namespace ferrow::test
