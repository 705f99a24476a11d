#pragma once
// A binary archive: little-endian int32 and length-prefixed byte strings, kept
// in memory. Storing appends to a buffer; loading reads from one and throws
// CArchiveException when the data ends before a value does.
#include <cstdint>
#include <stdexcept>
#include <string>

class CArchiveException : public std::runtime_error {
 public:
  CArchiveException() : std::runtime_error("Unexpected file format.") {}
};

class CArchive {
 public:
  // An archive for storing.
  CArchive();
  // An archive for loading the given bytes.
  explicit CArchive(std::string data);

  bool IsStoring() const { return m_bStoring; }
  bool IsLoading() const { return !m_bStoring; }
  bool AtEnd() const { return m_nReadPos >= m_data.size(); }

  void WriteInt32(std::int32_t value);
  // Length prefix: one byte below 255; 0xFF + uint16 below 0xFFFE;
  // otherwise 0xFF, 0xFFFF and a uint32.
  void WriteString(const std::string& text);

  std::int32_t ReadInt32();
  // Also reads the wide form (0xFF 0xFFFE, then a prefix counting 16-bit
  // characters), converted to bytes.
  std::string ReadString();

  const std::string& Data() const { return m_data; }

 private:
  std::uint8_t ReadByte();
  std::uint16_t ReadUInt16();
  std::uint32_t ReadUInt32();
  std::uint32_t ReadLength();
  std::string ReadBytes(std::size_t count);
  void WriteUInt(std::uint64_t value, int bytes);

  bool m_bStoring;
  std::string m_data;
  std::size_t m_nReadPos = 0;
};
