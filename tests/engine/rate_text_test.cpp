// The rate limit as users write it, as curl and wget take it.
#include <gtest/gtest.h>

#include <string>

#include "engine/download_manager.h"
#include "engine/rate_text.h"

namespace ferrow::test {
namespace {

// The table fixes the suffixes: K is 1024, M 1048576 and G 1073741824, in either case. A fraction
// is multiplied out and then truncated, so 2.5M gives 2621440 and 1.9999 gives 1, while 2000000000
// comes out as kMaxLimitRate.
TEST(LimitRateText, TakesBytesAndTheSuffixesOfCurlAndWget) {
  const struct {
    const char* text;
    int bytes;
  } cases[] = {
      {"0", 0},           {"0K", 0},          {"1", 1},
      {"500", 500},       {"500K", 512000},   {"500k", 512000},
      {"2M", 2097152},    {"2m", 2097152},    {"2.5M", 2621440},
      {"1G", 1073741824}, {"1.5g", 1610612736}, {".5K", 512},
      {"5.", 5},          {"1.9999", 1},      {"2000000000", kMaxLimitRate},
      {"0010K", 10240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeded with -1 so that a parse that reports success without writing the value shows up.
    int bytes = -1;
    EXPECT_TRUE(ParseLimitRate(c.text, bytes));
    EXPECT_EQ(bytes, c.bytes);
  }
}

// Every refusal must leave the value at its seed of 77. "0.1" and "0.5" are refused though "0" is
// taken, because they truncate to zero bytes; 1.9G, 2040109465 bytes, is refused like 2000000001.
TEST(LimitRateText, RefusesWhatIsNoRateAndLeavesTheValueAlone) {
  for (const char* text : {"", " 5", "5 ", "-5", "+5", "5KB", "5T", "5B", "1e3", "abc", ".", "K", "5..0",
                           "1.2.3", "0x10", "2000000001", "1.9G", "99999999999999999999999", "0.1", "0.5",
                           "5\n"}) {
    SCOPED_TRACE(text);
    int bytes = 77;
    EXPECT_FALSE(ParseLimitRate(text, bytes));
    EXPECT_EQ(bytes, 77);
  }
}

}  // namespace
}  // namespace ferrow::test
