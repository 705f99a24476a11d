#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocols/redirect.h"

namespace ferrow::test {
namespace {

struct RedirectCase {
  std::string base;
  std::string location;
  std::string expected;
};

// Names the case in test output by its Location rather than by raw bytes.
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << '"' << c.location << '"'; }

class ResolveRedirectTest : public testing::TestWithParam<RedirectCase> {};

TEST_P(ResolveRedirectTest, MakesTheTargetAbsolute) {
  EXPECT_EQ(ResolveRedirect(GetParam().base, GetParam().location), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ResolveRedirectTest,
    testing::Values(RedirectCase{"http://h:8080/a/b.zip", "ftp://other/x.zip", "ftp://other/x.zip"},
                    RedirectCase{"http://h:8080/a/b.zip", "/new/file.zip", "http://h:8080/new/file.zip"},
                    RedirectCase{"http://h:8080/a/b.zip", "c.zip", "http://h:8080/a/c.zip"},
                    RedirectCase{"http://h/a/b/c.zip", "../d.zip", "http://h/a/d.zip"},
                    RedirectCase{"http://h/a/b.zip", "../../../../etc/x", "http://h/etc/x"},
                    RedirectCase{"http://h/a/b.zip", "/x/./y/../z?q=1#frag", "http://h/x/z?q=1"},
                    RedirectCase{"http://h/a/b.zip", "//mirror:81/b.zip", "http://mirror:81/b.zip"},
                    RedirectCase{"http://h", "file.zip", "http://h/file.zip"},
                    RedirectCase{"http://h/a/b.zip?x", "?y", "http://h/a/b.zip?y"},
                    RedirectCase{"http://h/a/b.zip", "", "http://h/a/b.zip"},
                    // An "@" in a relative target is part of its path, not a log-in.
                    RedirectCase{"http://h/a/b.zip", "x@evil/y", "http://h/a/x%40evil/y"},
                    RedirectCase{"http://h/a/b.zip", "/p?mail=me@x", "http://h/p?mail=me%40x"},
                    // A "://" inside a relative target is not its scheme.
                    RedirectCase{"http://h/d/e", "a/b?next=http://x/y", "http://h/d/a/b?next=http://x/y"},
                    RedirectCase{"http://h/d/e", "./x/..://y/z", "http://h/d/x/..://y/z"}));

}  // namespace
}  // namespace ferrow::test
