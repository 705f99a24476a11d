// Reply header parsing and chunked decoding on plain bytes.
#include <gtest/gtest.h>

#include <string>

#include "protocols/http_reply.h"

namespace ferrow::test {
namespace {

// The three fields use three different spellings, and the Location value has blanks after its
// colon. Each field must still be found, and the value trimmed. With no Transfer-Encoding field,
// bChunked stays false.
TEST(HttpReplyHeader, FieldNamesMatchRegardlessOfCase) {
  CHttpReplyHeader reply;
  ASSERT_TRUE(ParseHttpReplyHeader(
      "HTTP/1.1 206 Partial Content\r\n"
      "content-length: 10\r\n"
      "CONTENT-RANGE: bytes 5-14/15\r\n"
      "LoCaTiOn:   /new/file.zip\r\n\r\n",
      reply));
  EXPECT_EQ(reply.nStatus, 206);
  EXPECT_EQ(reply.nContentLength, 10);
  // "bytes 5-14/15" gives a first byte of 5 and a total of 15. The last byte, 14, is not checked
  // here.
  EXPECT_EQ(reply.nRangeFirst, 5);
  EXPECT_EQ(reply.nRangeTotal, 15);
  EXPECT_EQ(reply.strLocation, "/new/file.zip");
  EXPECT_FALSE(reply.bChunked);
}

TEST(HttpReplyHeader, SizesAbove4GiBAndUnsatisfiedRanges) {
  CHttpReplyHeader reply;
  ASSERT_TRUE(ParseHttpReplyHeader(
      "HTTP/1.1 416 Range Not Satisfiable\nContent-Length: 6442450944\nContent-Range: bytes */6442450944\n\n",
      reply));
  EXPECT_EQ(reply.nStatus, 416);
  EXPECT_EQ(reply.nContentLength, 6442450944LL);
  EXPECT_EQ(reply.nRangeTotal, 6442450944LL);
  EXPECT_EQ(reply.nRangeFirst, -1);
}

TEST(HttpReplyHeader, ChunkedCodingVoidsTheLength) {
  CHttpReplyHeader reply;
  ASSERT_TRUE(ParseHttpReplyHeader(
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: Chunked\r\n\r\n", reply));
  // Both framings are present, and chunked coding wins: the length is set to -1, so the body ends
  // only with the last chunk.
  EXPECT_TRUE(reply.bChunked);
  EXPECT_EQ(reply.nContentLength, -1);
}

// Only a list of codings that ends in "chunked" frames the body by chunks;
// a coding that merely contains the word does not.
TEST(HttpReplyHeader, ChunkedOnlyAsTheLastTransferCoding) {
  const struct {
    const char* codings;
    bool chunked;
  } cases[] = {
      {"chunked", true},       {"Chunked", true},     {"gzip, chunked", true}, {"gzip,chunked  ", true},
      {"notchunked", false},   {"chunked, gzip", false}, {"x-chunked", false},  {"chunkedx", false},
  };
  for (const auto& c : cases) {
    // One loop runs every case, so the trace names the coding that failed.
    SCOPED_TRACE(c.codings);
    CHttpReplyHeader reply;
    ASSERT_TRUE(ParseHttpReplyHeader(
        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + c.codings + "\r\n\r\n", reply));
    EXPECT_EQ(reply.bChunked, c.chunked);
  }
}

TEST(HttpReplyHeader, SomethingElseThanHttpIsRefused) {
  CHttpReplyHeader reply;
  // An FTP greeting lacks the HTTP prefix, and the second line lacks a numeric status; both must
  // be refused.
  EXPECT_FALSE(ParseHttpReplyHeader("220 FTP server ready\r\n\r\n", reply));
  EXPECT_FALSE(ParseHttpReplyHeader("HTTP/1.1 OK\r\n\r\n", reply));
}

TEST(HttpReplyHeader, TheHeaderEndsAtTheFirstBlankLine) {
  // The offset points just past the blank line. "HTTP/1.1 200 OK\r\n" is 17 bytes, "A: b\r\n" is 6
  // and "\r\n" is 2, so the body starts at 25. With bare line feeds it is 16 + 5 + 1 = 22. Without
  // a blank line the result is npos.
  EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\nA: b\n\nbody"), 22u);
  EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n"), std::string::npos);
}

// Feeds the body to the decoder in pieces of `piece` bytes, as if it came in over several reads.
// The loop stops at the first Feed that fails, and `ok` holds the last Feed's result. The callback
// appends each decoded span and returns true, so a stop never comes from this side. substr hands
// over only what is left for the last piece.
std::string Decode(CChunkedDecoder& decoder, const std::string& body, std::size_t piece, bool* ok) {
  std::string out;
  *ok = true;
  for (std::size_t at = 0; at < body.size() && *ok; at += piece) {
    const std::string part = body.substr(at, piece);
    *ok = decoder.Feed(part.data(), part.size(), [&out](const char* data, std::size_t n) {
      out.append(data, n);
      return true;
    });
  }
  return out;
}

TEST(HostField, NamesThePortUnlessItIsTheDefault) {
  // Port 80 is left out of the field; any other port, 443 included, follows a colon.
  EXPECT_EQ(HttpHostField("www.example.org", 80), "www.example.org");
  EXPECT_EQ(HttpHostField("www.example.org", 8080), "www.example.org:8080");
  EXPECT_EQ(HttpHostField("127.0.0.1", 443), "127.0.0.1:443");
}

TEST(RequestPath, EscapesWhatCannotStandRawOnTheRequestLine) {
  const struct {
    std::string path;
    std::string sent;
  } cases[] = {
      {"/pub//a.zip", "/pub//a.zip"},
      {"/a b/c d.html", "/a%20b/c%20d.html"},
      {"/100%41.txt", "/100%2541.txt"},  // a literal "%" stays a literal "%"
      {"/#1.txt", "/%231.txt"},
      {"/search?q=1&x=~", "/search?q=1&x=~"},
      {"/caf\xC3\xA9\t", "/caf%C3%A9%09"},
  };
  // Doubled slashes and query characters pass through as they are. Blanks, "%", "#", a tab and
  // bytes above 0x7F become upper-case percent escapes.
  for (const auto& c : cases) EXPECT_EQ(EscapeRequestPath(c.path), c.sent) << c.path;
}

TEST(ChunkedDecoder, DecodesWhateverTheBlockBoundaries) {
  // Chunk sizes are hex: "E" is 14, which covers " in" (3), two CRLFs (4) and "chunks." (7).
  // "5;name=value" shows that a chunk extension is skipped, and the trailer after "0" is consumed.
  // Pieces of 1, 2 and 7 bytes split the framing at every kind of spot.
  const std::string body = "4\r\nWiki\r\n5;name=value\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\n";
  for (std::size_t piece : {body.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    CChunkedDecoder decoder;
    bool ok = false;
    EXPECT_EQ(Decode(decoder, body, piece, &ok), "Wikipedia in\r\n\r\nchunks.") << "pieces of " << piece;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(decoder.Finished());
  }
}

TEST(ChunkedDecoder, AnUnfinishedBodyIsNotFinished) {
  CChunkedDecoder decoder;
  bool ok = false;
  // The body stops inside the second chunk. The bytes so far are still delivered and Feed reports
  // success, but Finished stays false.
  EXPECT_EQ(Decode(decoder, "4\r\nWiki\r\n5\r\npe", 100, &ok), "Wikipe");
  EXPECT_TRUE(ok);
  EXPECT_FALSE(decoder.Finished());
}

TEST(ChunkedDecoder, BrokenFramingIsAnError) {
  // "zz" is not hex, "X" stands where the CRLF after a 3-byte chunk belongs, and a bare CRLF
  // carries no size. Each of these must make Feed fail.
  for (const std::string body : {"zz\r\nabc\r\n", "3\r\nabcX\r\n", "\r\n"}) {
    CChunkedDecoder decoder;
    bool ok = true;
    Decode(decoder, body, 100, &ok);
    EXPECT_FALSE(ok) << body;
  }
}

}  // namespace
}  // namespace ferrow::test
