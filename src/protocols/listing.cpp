#include "protocols/listing.h"

#include <strings.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace {

// Long-listing lines shorter than this are summaries ("total 42"), not entries.
constexpr std::size_t kMinLongLine = 40;
constexpr int kFieldCount = 9;
constexpr int kSizeField = 4;
constexpr int kMonthField = 5;
constexpr int kDayField = 6;
constexpr int kTimeField = 7;
constexpr int kNameField = 8;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string TakeLine(std::string_view& listing) {
  std::size_t end = 0;
  while (end < listing.size() && !IsLineEnd(listing[end])) ++end;
  std::string line(listing.substr(0, end));
  while (end < listing.size() && IsLineEnd(listing[end])) ++end;
  listing.remove_prefix(end);
  return line;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Leading decimal digits, 0 when there are none (as atol reads them).
std::uint64_t LeadingNumber(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

int LeadingInt(const std::string& text) { return static_cast<int>(std::atol(text.c_str())); }

CEntryTime CurrentUtcTime() {
  timeval now {};
  ::gettimeofday(&now, nullptr);
  std::tm parts {};
  ::gmtime_r(&now.tv_sec, &parts);
  CEntryTime time;
  time.nYear = parts.tm_year + 1900;
  time.nMonth = parts.tm_mon + 1;
  time.nDayOfWeek = parts.tm_wday;
  time.nDay = parts.tm_mday;
  time.nHour = parts.tm_hour;
  time.nMinute = parts.tm_min;
  time.nSecond = parts.tm_sec;
  time.nMilliseconds = static_cast<int>(now.tv_usec / 1000);
  return time;
}

int MonthNumber(const std::string& field) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (::strncasecmp(field.c_str(), kMonths[i], 3) == 0) return i + 1;
  return 0;
}

// The date of a line from its month, day and "hh:mm"-or-year fields; fields
// that do not look like a date leave the current UTC time.
CEntryTime ParseDate(const std::string& month, const std::string& day, const std::string& timeOrYear) {
  CEntryTime time = CurrentUtcTime();
  if (timeOrYear.size() <= 3 || month.size() < 3) return time;
  if (timeOrYear[2] != ':') {
    time.nYear = LeadingInt(timeOrYear);
    time.nHour = 0;
    time.nMinute = 0;
  } else {
    time.nHour = LeadingInt(timeOrYear.substr(0, 2));
    time.nMinute = LeadingInt(timeOrYear.substr(3, 2));
  }
  time.nMonth = MonthNumber(month);
  time.nDay = LeadingInt(day);
  return time;
}

// Splits at single spaces, skipping the empty fields of a run of spaces; the
// name field is the whole rest of the line. Returns how many fields were read.
int SplitFields(const std::string& line, std::string (&fields)[kFieldCount]) {
  std::size_t pos = 0;
  int count = 0;
  while (count < kNameField) {
    if (pos >= line.size()) return count;
    std::size_t blank = line.find(' ', pos);
    if (blank == std::string::npos) blank = line.size();
    std::string field = line.substr(pos, blank - pos);
    pos = blank + 1;
    if (!field.empty()) fields[count++] = std::move(field);
  }
  if (pos >= line.size()) return count;
  fields[kNameField] = line.substr(pos);
  return kFieldCount;
}

// A link's line names it "name -> target": the name ends before " -> ", so
// that entering or fetching it names the link itself and not "name ". A
// line without that form is cut before its first "->" past the first
// character, as before.
std::size_t LinkNameLength(const std::string& name) {
  const std::size_t spacedArrow = name.find(" -> ");
  if (spacedArrow != std::string::npos && spacedArrow > 0) return spacedArrow;
  const std::size_t arrow = name.find("->");
  return arrow != std::string::npos && arrow > 0 ? arrow : name.size();
}

// "hh:mm" or a year.
bool IsTimeOrYear(const std::string& text) {
  if (text.size() == 5 && text[2] == ':') return AllDigits(text.substr(0, 2)) && AllDigits(text.substr(3));
  return text.size() == 4 && AllDigits(text);
}

// A line of nine fields in the usual form, of a regular file. Servers that
// leave out a field (the group, say) shift the others, and are not trusted.
bool IsPlainFileLine(const std::string (&fields)[kFieldCount]) {
  return fields[0].size() >= 10 && fields[0][0] == '-' && AllDigits(fields[kSizeField]) &&
         fields[kMonthField].size() == 3 && MonthNumber(fields[kMonthField]) != 0 &&
         fields[kDayField].size() <= 2 && AllDigits(fields[kDayField]) && IsTimeOrYear(fields[kTimeField]);
}

std::string ParseLongLine(const std::string& line, CFtpEntry& entry) {
  std::string fields[kFieldCount];
  const int count = SplitFields(line, fields);
  entry.m_bPlainFile = count == kFieldCount && IsPlainFileLine(fields);
  if (count == 0) return std::string();
  entry.m_bDirectory = fields[0][0] == 'd' || fields[0][0] == 'l';
  entry.m_bLink = fields[0][0] == 'l';
  if (count > kSizeField) entry.m_nSize = LeadingNumber(fields[kSizeField]);
  const bool complete = count == kFieldCount;
  entry.m_time = complete ? ParseDate(fields[kMonthField], fields[kDayField], fields[kTimeField]) : CurrentUtcTime();
  std::string name = fields[count - 1];
  if (entry.m_bLink) name.erase(LinkNameLength(name));
  return name;
}

}  // namespace

bool TakeListingEntry(std::string_view& listing, bool longList, const std::string& pattern, CFtpEntry& entry,
                      std::string& name) {
  bool matched = false;
  for (;;) {
    name = TakeLine(listing);
    if (name.empty()) return false;
    matched = matched || pattern == "*" || name == pattern;
    if (!matched) continue;
    if (longList && name.size() < kMinLongLine) continue;
    break;
  }
  if (longList) name = ParseLongLine(name, entry);
  return !name.empty();
}
