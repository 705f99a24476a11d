// The listing-line parser, on listings in names-only and long form.
// Properties: every call takes at least one line until the listing is
// exhausted (so walking a listing ends); a name never holds a line end; the
// result is true exactly when a name was found; dates stay in range.
#include <string>

#include "fuzz_support.h"
#include "protocols/listing.h"

namespace {

void Walk(const std::string& listing, bool longList, const std::string& pattern) {
  std::string_view rest = listing;
  CFtpEntry entry;
  std::string name;
  for (;;) {
    const std::size_t before = rest.size();
    const bool found = TakeListingEntry(rest, longList, pattern, entry, name);
    Require(found == !name.empty(), "true exactly when a name was found", name);
    Require(name.find_first_of("\r\n") == std::string::npos, "a name holds no line end", name);
    const CEntryTime& time = entry.m_time;
    Require(time.nMonth >= 0 && time.nMonth <= 12, "a month is 0 to 12", std::to_string(time.nMonth));
    if (!found) break;
    Require(rest.size() < before, "each entry taken shortens the listing", listing);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  Walk(listing, true, "*");
  Walk(listing, false, "*");
  // A pattern taken from the listing itself: its first line.
  Walk(listing, true, listing.substr(0, listing.find_first_of("\r\n")));
  return 0;
}
