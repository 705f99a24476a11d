/*
 * Stores int32 values and length-prefixed strings in an in-memory byte buffer and reads them back,
 * little-endian throughout. Writing appends to m_data; every read goes through ReadBytes, which
 * advances m_nReadPos and throws CArchiveException when too few bytes remain. Loading also accepts
 * a wide UTF-16 string form and returns it converted to local 8-bit text.
 */
#include "platform/archive.h"

#include <QString>

CArchive::CArchive() : m_bStoring(true) {}

CArchive::CArchive(std::string data) : m_bStoring(false), m_data(std::move(data)) {}

void CArchive::WriteUInt(std::uint64_t value, int bytes) {
  // Low byte first: 0x0102 with bytes 2 gives 0x02, then 0x01.
  for (int i = 0; i < bytes; ++i) m_data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void CArchive::WriteInt32(std::int32_t value) { WriteUInt(static_cast<std::uint32_t>(value), 4); }

void CArchive::WriteString(const std::string& text) {
  const std::uint64_t length = text.size();
  if (length < 0xFF) {
    WriteUInt(length, 1);
  } else if (length < 0xFFFE) {
    WriteUInt(0xFF, 1);
    WriteUInt(length, 2);
  } else {
    WriteUInt(0xFF, 1);
    WriteUInt(0xFFFF, 2);
    WriteUInt(length, 4);
  }
  m_data += text;
}

std::string CArchive::ReadBytes(std::size_t count) {
  // The subtraction cannot wrap, since m_nReadPos never passes the buffer's size. Moving to the
  // end after a failed read makes AtEnd true.
  if (m_data.size() - m_nReadPos < count) {
    m_nReadPos = m_data.size();
    throw CArchiveException();
  }
  std::string bytes = m_data.substr(m_nReadPos, count);
  m_nReadPos += count;
  return bytes;
}

std::uint8_t CArchive::ReadByte() { return static_cast<std::uint8_t>(ReadBytes(1)[0]); }

std::uint16_t CArchive::ReadUInt16() {
  const std::string b = ReadBytes(2);
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) | static_cast<std::uint8_t>(b[1]) << 8);
}

std::uint32_t CArchive::ReadUInt32() {
  const std::string b = ReadBytes(4);
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(b[i]);
  return value;
}

std::int32_t CArchive::ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }

// The length prefix without the wide-string marker: byte, uint16 or uint32.
std::uint32_t CArchive::ReadLength() {
  const std::uint8_t shortLength = ReadByte();
  if (shortLength < 0xFF) return shortLength;
  const std::uint16_t mediumLength = ReadUInt16();
  if (mediumLength < 0xFFFF) return mediumLength;
  return ReadUInt32();
}

std::string CArchive::ReadString() {
  const std::uint8_t shortLength = ReadByte();
  if (shortLength < 0xFF) return ReadBytes(shortLength);
  const std::uint16_t mediumLength = ReadUInt16();
  if (mediumLength == 0xFFFE) {
    // Wide form: a second prefix counts 16-bit characters, stored little-endian.
    const std::uint32_t characters = ReadLength();
    const std::string raw = ReadBytes(static_cast<std::size_t>(characters) * 2);
    std::u16string wide(characters, u'\0');
    for (std::uint32_t i = 0; i < characters; ++i) {
      wide[i] = static_cast<char16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                      static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
    }
    return QString::fromStdU16String(wide).toLocal8Bit().toStdString();
  }
  // 0xFFFF is never a length here: it says a uint32 length follows.
  if (mediumLength < 0xFFFF) return ReadBytes(mediumLength);
  return ReadBytes(ReadUInt32());
}
