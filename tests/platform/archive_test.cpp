// The archive's integer and string forms, and what a short read does.
#include <gtest/gtest.h>

#include "platform/archive.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(Archive, StringPrefixFormsByLength) {
  struct Case {
    std::size_t length;
    std::string prefix;
  };
  const Case cases[] = {
      {0, Bytes({0x00})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {300, Bytes({0xFF, 0x2C, 0x01})},
      {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
      {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    CArchive out;
    out.WriteString(text);
    EXPECT_EQ(out.Data(), c.prefix + text);
    CArchive in(out.Data());
    EXPECT_EQ(in.ReadString(), text);
    EXPECT_TRUE(in.AtEnd());
  }
}

TEST(Archive, Int32IsLittleEndianAndSigned) {
  CArchive out;
  out.WriteInt32(21);
  out.WriteInt32(-2);
  EXPECT_EQ(out.Data(), Bytes({0x15, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  CArchive in(out.Data());
  EXPECT_EQ(in.ReadInt32(), 21);
  EXPECT_EQ(in.ReadInt32(), -2);
}

TEST(Archive, ReadsTheWideStringForm) {
  // Marker FF FE FF, then a prefix counting 16-bit characters, then UTF-16LE.
  CArchive in(Bytes({0xFF, 0xFE, 0xFF, 0x03, 'p', 0, 'u', 0, 'b', 0, 0x00}));
  EXPECT_EQ(in.ReadString(), "pub");
  EXPECT_EQ(in.ReadString(), "");
}

TEST(Archive, ShortDataThrowsUnexpectedFileFormat) {
  const std::string truncated[] = {
      Bytes({0x01, 0x00}),                // an int32 cut short
      Bytes({0x05, 'a', 'b'}),            // a string cut short
      Bytes({0xFF, 0x2C}),                // a length prefix cut short
      Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0}),  // a wide string cut short
  };
  for (const std::string& data : truncated) {
    CArchive in(data);
    const bool isInt = data == Bytes({0x01, 0x00});
    try {
      if (isInt) {
        in.ReadInt32();
      } else {
        in.ReadString();
      }
      ADD_FAILURE() << "no exception for " << data.size() << " bytes";
    } catch (const CArchiveException& e) {
      EXPECT_STREQ(e.what(), "Unexpected file format.");
    }
  }
}

}  // namespace
