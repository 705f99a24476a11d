#pragma once
// Walking a directory listing received from an FTP server: one entry per call,
// in names-only form (NLST) or in the long "ls -l" form (LIST).
#include <cstdint>
#include <string>
#include <string_view>

// A broken-down UTC time, as the file panes show it.
struct CEntryTime {
  int nYear = 0;
  int nMonth = 0;  // 1-12, or 0 for an unknown month name
  int nDayOfWeek = 0;
  int nDay = 0;
  int nHour = 0;
  int nMinute = 0;
  int nSecond = 0;
  int nMilliseconds = 0;
};

// What a long listing line says about an entry. Fields a line does not reach
// keep the values of the previous entry, so callers reuse one record.
struct CFtpEntry {
  bool m_bDirectory = false;  // a directory or a link (links are shown as folders)
  bool m_bLink = false;
  // A regular file, as the line says plainly: all nine fields in the usual
  // "ls -l" form (a type of '-', a size of digits, a month name, a day, a
  // time or a year). Set for every long line, whatever the line before said.
  bool m_bPlainFile = false;
  std::uint64_t m_nSize = 0;
  CEntryTime m_time;
};

// Takes lines from the front of `listing` until one matches `pattern` ("*"
// matches all), skipping lines shorter than 40 characters in long form. The
// taken line, or in long form its name field, goes to `name`; in long form
// `entry` is filled. Returns true when `name` is not empty; false when the
// listing is exhausted (an empty line also ends it). `listing` is a view of
// the rest, advanced past what was taken: walking a listing costs its length,
// however many entries it holds.
bool TakeListingEntry(std::string_view& listing, bool longList, const std::string& pattern, CFtpEntry& entry,
                      std::string& name);
