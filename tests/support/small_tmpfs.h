// A real full disk for tests: a tmpfs of a few pages, mounted on a fresh
// folder by the test (the suite runs as root) and unmounted at the end.
//   SmallTmpfs disk("1m");
//   ASSERT_TRUE(disk.Mounted());
//   ... download into disk.Path() ...
#pragma once

#include <string>

namespace ferrow::test {

class SmallTmpfs {
 public:
  // `size` as mount(8) takes it: "1m", "256k". Records a test failure (with
  // the system's reason) when the file system cannot be mounted.
  explicit SmallTmpfs(const std::string& size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  bool m_mounted = false;
};

}  // namespace ferrow::test
