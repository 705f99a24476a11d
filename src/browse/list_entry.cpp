/*
 * Implements the file panes' sort comparison and the texts of their size and date columns.
 * CompareEntries ranks by the directory flag, then by a leading colon, then by the folded name;
 * the FormatDate overloads all feed one five-field formatter.
 */
#include "browse/list_entry.h"

#include <QDateTime>

#include "protocols/listing.h"

namespace {

// Only ASCII capitals are folded; bytes of multi-byte UTF-8 characters pass unchanged, so they
// compare by raw byte value, above all ASCII.
int FoldAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int CompareNamesFolded(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int diff = FoldAsciiUpper(a[i]) - FoldAsciiUpper(b[i]);
    if (diff != 0) return diff;
  }
  // On a common prefix the shorter name sorts first: "abc" comes before "ABCD".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool StartsWithColon(const std::string& name) { return !name.empty() && name[0] == ':'; }

}  // namespace

int CompareEntries(const CListEntry* a, const CListEntry* b, std::intptr_t) {
  if (a->m_bDirectory != b->m_bDirectory) return a->m_bDirectory ? -1 : 1;
  // Two names that both start with ":" fall through to the name comparison,
  // so the order stays consistent whichever of the two comes first.
  const bool colonA = StartsWithColon(a->m_strName);
  const bool colonB = StartsWithColon(b->m_strName);
  if (colonA != colonB) return colonA ? -1 : 1;
  return CompareNamesFolded(a->m_strName, b->m_strName);
}

// Example 1234567: scale grows to 1000000, giving "1"; then scale 1000 adds ",234" and scale 1
// adds ",567". For values under 1000 the loop never runs.
QString FormatSize(std::uint64_t bytes) {
  // Highest group first; each lower group is padded to three digits.
  std::uint64_t scale = 1;
  while (bytes / scale >= 1000) scale *= 1000;
  QString text = QString::number(bytes / scale);
  for (scale /= 1000; scale > 0; scale /= 1000)
    text += QString(",%1").arg((bytes / scale) % 1000, 3, 10, QLatin1Char('0'));
  return text;
}

QString FormatDate(int year, int month, int day, int hour, int minute) {
  // Hour 0 shows as 12 AM, hour 12 as 12 PM and 13:05 as 1:05 PM; month and day are not padded.
  const bool afternoon = hour >= 12;
  int hour12 = afternoon ? hour - 12 : hour;
  if (hour12 == 0) hour12 = 12;
  return QString("%1/%2/%3 %4:%5 %6")
      .arg(month)
      .arg(day)
      .arg(year)
      .arg(hour12)
      .arg(minute, 2, 10, QLatin1Char('0'))
      .arg(afternoon ? "PM" : "AM");
}

QString FormatDate(const CEntryTime& time) {
  return FormatDate(time.nYear, time.nMonth, time.nDay, time.nHour, time.nMinute);
}

QString FormatDate(const QDateTime& time) {
  const QDate date = time.date();
  const QTime clock = time.time();
  return FormatDate(date.year(), date.month(), date.day(), clock.hour(), clock.minute());
}
