// The listing-line rules of NextEntry, on listing text directly.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "protocols/listing.h"

namespace ferrow::test {
namespace {

// Computed in UTC through gmtime_r; tm_year counts from 1900, so 124 gives 2024.
int CurrentUtcYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

// The values TakeListingEntry must put into the entry for one long-listing line; a line that shows
// a year has no time, so hour and minute are expected as 0.
struct LongLineCase {
  const char* name;
  std::string line;
  std::string entryName;
  bool directory;
  bool link;
  std::uint64_t size;
  int month, day, hour, minute;
  int year;  // 0: the current UTC year
};

class LongListingTest : public testing::TestWithParam<LongLineCase> {};

// Runs in long-listing mode with pattern "*" and requires the whole line, terminator included, to
// be consumed.
TEST_P(LongListingTest, FillsTheEntryFromTheFields) {
  const LongLineCase& test = GetParam();
  // The CRLF is added so the case also checks that the line end is taken off the listing.
  const std::string text = test.line + "\r\n";
  std::string_view listing = text;
  CFtpEntry entry;
  std::string name;
  ASSERT_TRUE(TakeListingEntry(listing, true, "*", entry, name));
  EXPECT_EQ(name, test.entryName);
  EXPECT_EQ(entry.m_bDirectory, test.directory);
  EXPECT_EQ(entry.m_bLink, test.link);
  EXPECT_EQ(entry.m_nSize, test.size);
  EXPECT_EQ(entry.m_time.nMonth, test.month);
  EXPECT_EQ(entry.m_time.nDay, test.day);
  EXPECT_EQ(entry.m_time.nHour, test.hour);
  EXPECT_EQ(entry.m_time.nMinute, test.minute);
  // A line with a time of day but no year gets the current UTC year.
  EXPECT_EQ(entry.m_time.nYear, test.year ? test.year : CurrentUtcYear());
  EXPECT_TRUE(listing.empty());
}

// Links also count as directories. The name ends before " -> " when blanks surround the arrow, and
// before a bare "->" otherwise, as in "lib->usr/lib" giving "lib". A name that starts with the
// arrow stays whole. The size must hold 4294967296, which needs more than 32 bits. The lower-case
// "dec" still gives month 12. A second blank before the name stays in it. An unknown month gives
// 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, LongListingTest,
    testing::Values(
        LongLineCase{"FileWithTime", "-rw-r--r--   1 owner    group        12345 Jul  3 12:05 file name.txt",
                     "file name.txt", false, false, 12345, 7, 3, 12, 5, 0},
        LongLineCase{"DirectoryWithYear", "drwxr-xr-x    2 owner    group     4096 Jan 10  1998 pub", "pub", true,
                     false, 4096, 1, 10, 0, 0, 1998},
        LongLineCase{"LinkNameEndsBeforeTheArrow", "lrwxrwxrwx 1 user group 7 Jul 3 12:05 lib -> usr/lib",
                     "lib", true, true, 7, 7, 3, 12, 5, 0},
        LongLineCase{"LinkNameHoldingAnArrow", "lrwxrwxrwx 1 user group 7 Jul 3 12:05 a->b -> c", "a->b", true, true,
                     7, 7, 3, 12, 5, 0},
        LongLineCase{"LinkWithoutBlanksAroundTheArrow", "lrwxrwxrwx 1 user group 7 Jul 3 12:05 lib->usr/lib", "lib",
                     true, true, 7, 7, 3, 12, 5, 0},
        LongLineCase{"LinkNamedLikeAnArrow", "lrwxrwxrwx 1 user group 7 Jul 3 12:05 -> x", "-> x", true, true, 7, 7,
                     3, 12, 5, 0},
        LongLineCase{"SizeAbove4GiB", "-rw-r--r-- 1 owner group 4294967296 dec 31 2020 big.iso", "big.iso", false,
                     false, 4294967296ULL, 12, 31, 0, 0, 2020},
        LongLineCase{"TwoBlanksBeforeTheName", "-rw-r--r-- 1 owner group 12345 Jul 3 12:05  spaced", " spaced", false,
                     false, 12345, 7, 3, 12, 5, 0},
        LongLineCase{"UnknownMonthName", "-rw-r--r-- 1 owner group 10 Foo 3 1999 odd-month.txt", "odd-month.txt",
                     false, false, 10, 0, 3, 0, 0, 1999}),
    [](const testing::TestParamInfo<LongLineCase>& info) { return std::string(info.param.name); });

// The summary line and the short line are both passed over without ending the listing, so the
// first call returns a.txt.
TEST(LongListing, SummaryAndShortLinesAreSkipped) {
  std::string_view listing =
      "total 42\r\n"
      "-rw-r--r-- 1 o g 1 Jul 3 12:05 short\r\n"
      "-rw-r--r--   1 owner    group           5 Jul  3 12:05 a.txt\r\n";
  CFtpEntry entry;
  std::string name;
  ASSERT_TRUE(TakeListingEntry(listing, true, "*", entry, name));
  EXPECT_EQ(name, "a.txt");
  // Nothing follows a.txt, so the listing is exhausted.
  EXPECT_FALSE(TakeListingEntry(listing, true, "*", entry, name));
}

// The second line has no size or date: its last field becomes the name, and the entry is not reset
// between calls, so 777 from the line before remains.
TEST(LongListing, ALineWithoutDateTakesItsLastFieldAsNameAndKeepsTheEarlierSize) {
  std::string_view listing =
      "-rw-r--r--   1 owner    group        777 Jul  3 12:05 first.bin\r\n"
      "-rw-r--r-- 1 owner-with-a-long-name group-with-a-long-name\r\n";
  CFtpEntry entry;
  std::string name;
  ASSERT_TRUE(TakeListingEntry(listing, true, "*", entry, name));
  ASSERT_TRUE(TakeListingEntry(listing, true, "*", entry, name));
  EXPECT_EQ(name, "group-with-a-long-name");
  EXPECT_EQ(entry.m_nSize, 777u);
}

// Expansion skips changing into the entries a long listing plainly calls
// files, so a line may say so only in the usual form, all of it.
TEST(LongListing, APlainFileIsOnlyALineOfTheUsualFormWithTypeDash) {
  // Only a "-" type with every usual field well formed counts as a plain file. An ACL "+" after
  // the mode, or a year in place of the time, still counts. A missing group column or name, a
  // malformed size, month or time, a device's "1,   3" size, or a DOS-style line does not.
  const struct {
    const char* line;
    bool plainFile;
  } cases[] = {
      {"-rw-r--r--   1 owner    group        12345 Jul  3 12:05 file name.txt", true},
      {"-rw-r--r--+  1 owner    group        12345 Jul  3  1998 acl.txt", true},
      {"-rw-r--r--   1 owner    group        12345 Jul  3 12:05  leading blank", true},
      {"drwxr-xr-x   2 owner    group         4096 Jul  3 12:05 folder", false},
      {"lrwxrwxrwx   1 owner    group            7 Jul  3 12:05 lib -> usr/lib", false},
      {"crw-rw-rw-   1 owner    group       1,   3 Jul  3 12:05 null", false},
      // No group column: the fields shift, and the "name" would be wrong.
      {"-rw-r--r--   1 owner        12345 Jul  3 12:05 a b c", false},
      {"-rw-r--r--   1 owner    group        12345 Jul  3 12:05", false},
      {"-rw-r--r--   1 owner    group        12k45 Jul  3 12:05 size.txt", false},
      {"-rw-r--r--   1 owner    group        12345 Jly  3 12:05 month.txt", false},
      {"-rw-r--r--   1 owner    group        12345 Jul  3 12h05 time.txt", false},
      {"01-05-24  12:00PM                 1234 dos-file.txt", false},
  };
  // Each case follows a plain-file line, so a flag left true from that line would show up in every
  // case expected false.
  for (const auto& c : cases) {
    // After a plain file, so that a flag left over from it would show.
    const std::string text = std::string("-rw-r--r--   1 owner    group            1 Jul  3 12:05 before\r\n") +
                             c.line + "\r\n";
    std::string_view listing = text;
    CFtpEntry entry;
    std::string name;
    ASSERT_TRUE(TakeListingEntry(listing, true, "*", entry, name));
    // Confirms the leading line set the flag, so a later false shows it was cleared.
    ASSERT_TRUE(entry.m_bPlainFile);
    // The return value is ignored: whether or not the line yields an entry, the flag must end as
    // the case says.
    TakeListingEntry(listing, true, "*", entry, name);
    EXPECT_EQ(entry.m_bPlainFile, c.plainFile) << c.line;
  }
}

// The blank line is skipped, and LF alone and CR alone both end a line. Once the listing is used
// up, the call returns false and the name is emptied, while m_nSize keeps the 99 set beforehand.
TEST(NameListing, EachLineIsANameUntilTheListingEnds) {
  std::string_view listing = "a.zip\r\n\r\nsub dir\nb\r";
  CFtpEntry entry;
  entry.m_nSize = 99;
  std::string name;
  std::vector<std::string> names;
  while (TakeListingEntry(listing, false, "*", entry, name)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "sub dir", "b"}));
  EXPECT_EQ(name, "");
  EXPECT_EQ(entry.m_nSize, 99u) << "a name listing sets nothing but the name";
}

// "b" skips "a" and matches exactly; "x" then matches neither remaining line, so the listing ends
// with no entry.
TEST(NameListing, APatternSkipsLinesUntilOneEqualsIt) {
  std::string_view listing = "a\r\nb\r\nc\r\n";
  CFtpEntry entry;
  std::string name;
  ASSERT_TRUE(TakeListingEntry(listing, false, "b", entry, name));
  EXPECT_EQ(name, "b");
  EXPECT_FALSE(TakeListingEntry(listing, false, "x", entry, name));
}

// Even with no input the name is cleared, so a stale "old" never appears as an entry.
TEST(NameListing, EmptyListingHasNoEntry) {
  std::string_view listing;
  CFtpEntry entry;
  std::string name = "old";
  EXPECT_FALSE(TakeListingEntry(listing, false, "*", entry, name));
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace ferrow::test
