#pragma once
// HTTP/1.1 reply header parsing and chunked body decoding, kept apart from the
// socket so they can be checked on plain bytes.
#include <cstdint>
#include <functional>
#include <string>

struct CHttpReplyHeader {
  int nStatus = -1;
  std::int64_t nContentLength = -1;  // -1: none given
  // A Content-Length that is not one number of 0 to 2^63-1, or two that
  // differ: where the body ends cannot be known.
  bool bBadLength = false;
  std::string strLocation;
  bool bChunked = false;
  // From "Content-Range: bytes first-last/total" or "bytes */total"; -1 when absent.
  std::int64_t nRangeFirst = -1;
  std::int64_t nRangeTotal = -1;
};

// Where the header ends in `bytes`: the offset just after the first blank line
// ("\r\n\r\n" or "\n\n"), or std::string::npos while it is incomplete.
std::size_t FindHeaderEnd(const std::string& bytes);

// Parses a complete header (status line and fields, without the body). Field
// names match regardless of case. false when the status line is not HTTP, or
// when the length of the body cannot be known (bBadLength).
bool ParseHttpReplyHeader(const std::string& header, CHttpReplyHeader& reply);

// The request path as it goes on the request line. Paths arrive decoded (the
// URL parser undid their escapes), so bytes that cannot stand raw there are
// escaped again: controls, blanks, bytes above 0x7E, "#", and "%" itself,
// since a literal "%" in a name was written "%25".
std::string EscapeRequestPath(const std::string& path);

// The value of the Host field for a server at `host`:`port`: the port is named
// unless it is the scheme's own, 80 for HTTP and 443 for HTTP over TLS.
std::string HttpHostField(const std::string& host, int port, bool tls = false);

// Decodes a "Transfer-Encoding: chunked" body fed in arbitrary pieces.
class CChunkedDecoder {
 public:
  using Sink = std::function<bool(const char* data, std::size_t length)>;

  void Reset();
  // Passes the payload bytes of `data` to `sink`. false on a framing error or
  // when the sink fails; bytes after the last chunk are ignored.
  bool Feed(const char* data, std::size_t length, const Sink& sink);
  bool Finished() const { return m_state == State::kDone; }

 private:
  enum class State { kSize, kSizeExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kDone };
  bool TakeSizeChar(char c);
  bool TakeTrailerChar(char c);

  State m_state = State::kSize;
  std::int64_t m_nRemaining = 0;
  bool m_bSizeDigits = false;
  bool m_bTrailerLineEmpty = true;
};
