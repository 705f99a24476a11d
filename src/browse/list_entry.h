#pragma once
// What the two file panes share: the row record, their sort order, and the
// size and date texts of their columns.
#include <QString>
#include <cstdint>
#include <string>

class QDateTime;
struct CEntryTime;

// Name of the row that leads to the parent folder.
constexpr char kParentName[] = "..";

// The row record of a file pane: one per row, owned by the row.
class CListEntry {
 public:
  virtual ~CListEntry() = default;

  std::uint64_t Size() const { return (std::uint64_t{m_nSizeHigh} << 32) | m_nSizeLow; }
  void SetSize(std::uint64_t size) {
    m_nSizeLow = static_cast<std::uint32_t>(size);
    m_nSizeHigh = static_cast<std::uint32_t>(size >> 32);
  }

  // Size in bytes in two halves; 0 for directories and in the local pane.
  std::uint32_t m_nSizeLow = 0;
  std::uint32_t m_nSizeHigh = 0;
  // File or directory name (UTF-8); ".." for the parent row.
  std::string m_strName;
  // True for directories and for the ".." row.
  bool m_bDirectory = false;
};

// Order of the file panes: directories (the ".." row among them) before files;
// then names starting with ":" first; then the names byte by byte with A-Z
// folded to lower case. Negative, zero or positive like strcmp. The third
// argument is unused (it keeps the shape of a list-sort callback).
int CompareEntries(const CListEntry* a, const CListEntry* b, std::intptr_t sortParam = 0);

// 1234567 -> "1,234,567": groups of three digits split by commas; 0 -> "0"
// (an empty file still has a size).
QString FormatSize(std::uint64_t bytes);

// "7/3/1998 1:05 PM": month/day/year and the time on a 12-hour clock.
QString FormatDate(int year, int month, int day, int hour, int minute);
QString FormatDate(const CEntryTime& time);
QString FormatDate(const QDateTime& time);
