/*
 * Turns an HTTP/1.1 reply into plain values: FindHeaderEnd finds where the header stops, then
 * ParseHttpReplyHeader reads the status line and hands each field to TakeField, which fills one
 * CHttpReplyHeader. A chunked transfer coding voids any Content-Length once all fields are read.
 * CChunkedDecoder is a byte-by-byte state machine whose state persists between Feed calls, so a
 * size line, CRLF or trailer may be split across pieces; it needs Reset before decoding another
 * body. Two small helpers build the escaped request path and the Host value.
 */
#include "protocols/http_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "protocols/percent_escape.h"

namespace {

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Leading decimal digits of `text` from `pos`; -1 when there are none or the
// value would not fit.
std::int64_t ParseDecimal(const std::string& text, std::size_t pos = 0) {
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos, ++digits) {
    // Stops before value * 10 + 9 could pass INT64_MAX, so the multiplication below never
    // overflows.
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[pos] - '0');
  }
  return digits ? value : -1;
}

// A Content-Length value: decimal digits that fit in 64 bits. A list of equal
// values ("5, 5", as a proxy may merge two fields) stands for one. -1 for
// anything else.
std::int64_t ParseContentLength(const std::string& value) {
  std::int64_t length = -1;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    // When no comma is left, comma - start wraps and substr takes the rest. An empty item ("5,")
    // has no digits, so ParseDecimal gives -1 and the whole value is rejected.
    const std::string item = Trimmed(value.substr(start, comma - start));
    const bool digitsOnly = item.find_first_not_of("0123456789") == std::string::npos;
    const std::int64_t number = digitsOnly ? ParseDecimal(item) : -1;
    // "5, 5" gives 5; "5, 6" fails here on the second item because it differs from the first.
    if (number < 0 || (length >= 0 && number != length)) return -1;
    length = number;
    if (comma == std::string::npos) return length;
    start = comma + 1;
  }
}

// "bytes first-last/total" or "bytes */total".
void ParseContentRange(const std::string& value, CHttpReplyHeader& reply) {
  const std::string lowered = Lowered(value);
  if (lowered.compare(0, 5, "bytes") != 0) return;
  const std::size_t slash = lowered.find('/');
  // "bytes 100-199/1000" gives total 1000; a "*" total gives -1 from ParseDecimal.
  if (slash != std::string::npos) reply.nRangeTotal = ParseDecimal(lowered, slash + 1);
  const std::size_t first = lowered.find_first_not_of(' ', 5);
  if (first != std::string::npos && lowered[first] != '*') reply.nRangeFirst = ParseDecimal(lowered, first);
}

// Transfer codings are a list, applied in order; the body is framed by chunks
// only when "chunked" is the last of them (never for "notchunked").
bool EndsInChunked(const std::string& codings) {
  const std::size_t comma = codings.rfind(',');
  const std::string last = comma == std::string::npos ? codings : codings.substr(comma + 1);
  const std::size_t first = last.find_first_not_of(" \t");
  const std::size_t end = last.find_last_not_of(" \t");
  // The whole trimmed last token must equal "chunked": "gzip, chunked" is true, "chunked, gzip"
  // false.
  return first != std::string::npos && last.compare(first, end - first + 1, "chunked") == 0;
}

void TakeField(const std::string& name, const std::string& value, CHttpReplyHeader& reply) {
  if (name == "content-length") {
    const std::int64_t length = ParseContentLength(value);
    // A second Content-Length field that disagrees with the first also marks the length bad.
    if (length < 0 || (reply.nContentLength >= 0 && length != reply.nContentLength))
      reply.bBadLength = true;
    else
      reply.nContentLength = length;
  } else if (name == "location") {
    reply.strLocation = value;
  } else if (name == "transfer-encoding") {
    // A later Transfer-Encoding field replaces what an earlier one set.
    reply.bChunked = EndsInChunked(Lowered(value));
  } else if (name == "content-range") {
    ParseContentRange(value, reply);
  }
}

bool ParseStatusLine(const std::string& line, CHttpReplyHeader& reply) {
  if (line.compare(0, 5, "HTTP/") != 0) return false;
  const std::size_t blank = line.find(' ');
  // Requires three characters after the first blank, which the loop then checks are digits.
  if (blank == std::string::npos || line.size() < blank + 4) return false;
  for (std::size_t i = blank + 1; i < blank + 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  reply.nStatus = std::atoi(line.substr(blank + 1, 3).c_str());
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Any LF followed by LF or CR LF ends the header: for "\r\n\r\n" the first LF is followed by CR
// LF, and the offset returned is past the second LF.
std::size_t FindHeaderEnd(const std::string& bytes) {
  for (std::size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string::npos;
}

bool ParseHttpReplyHeader(const std::string& header, CHttpReplyHeader& reply) {
  reply = CHttpReplyHeader();
  std::size_t pos = 0;
  bool statusSeen = false;
  while (pos < header.size()) {
    // CR and LF each end a line, so CRLF yields an empty piece that the check below skips.
    std::size_t end = header.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (!statusSeen) {
      if (!ParseStatusLine(line, reply)) return false;
      statusSeen = true;
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line without a colon is ignored rather than failing the header.
    if (colon == std::string::npos) continue;
    TakeField(Lowered(Trimmed(line.substr(0, colon))), Trimmed(line.substr(colon + 1)), reply);
  }
  // A chunked body carries its own length; a Content-Length beside it is void.
  if (reply.bChunked) {
    reply.nContentLength = -1;
    reply.bBadLength = false;
  }
  return statusSeen && !reply.bBadLength;
}

void CChunkedDecoder::Reset() { *this = CChunkedDecoder(); }

bool CChunkedDecoder::Feed(const char* data, std::size_t length, const Sink& sink) {
  std::size_t pos = 0;
  while (pos < length && m_state != State::kDone) {
    const char c = data[pos];
    switch (m_state) {
      case State::kData: {
        // The sink may get a chunk in several pieces; take is never zero because a zero size leads
        // to kTrailer, not kData.
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(m_nRemaining, static_cast<std::int64_t>(length - pos)));
        if (!sink(data + pos, take)) return false;
        pos += take;
        m_nRemaining -= static_cast<std::int64_t>(take);
        if (m_nRemaining == 0) m_state = State::kDataCr;
        // pos has already moved past the payload, so the ++pos below must be skipped.
        continue;
      }
      case State::kDataCr:
        if (c == '\r') {
          m_state = State::kDataLf;
        } else if (c == '\n') {
          m_state = State::kSize;
        } else {
          return false;
        }
        break;
      case State::kDataLf:
        if (c != '\n') return false;
        m_state = State::kSize;
        break;
      case State::kSize:
      case State::kSizeExtension:
      case State::kSizeLf:
        if (!TakeSizeChar(c)) return false;
        break;
      case State::kTrailer:
        if (!TakeTrailerChar(c)) return false;
        break;
      case State::kDone:
        break;
    }
    ++pos;
  }
  return true;
}

bool CChunkedDecoder::TakeSizeChar(char c) {
  if (c == '\n') {
    if (!m_bSizeDigits) return false;
    m_bSizeDigits = false;
    // A zero size is the last chunk: "0\r\n\r\n" goes to kTrailer, and since the trailer line
    // starts empty, the next LF finishes the body.
    m_state = m_nRemaining == 0 ? State::kTrailer : State::kData;
    m_bTrailerLineEmpty = true;
    return true;
  }
  if (m_state == State::kSizeLf) return false;  // only LF may follow CR
  if (c == '\r') {
    m_state = State::kSizeLf;
    return true;
  }
  // Extension text after ';' or a blank is skipped until CR or LF.
  if (m_state == State::kSizeExtension) return true;
  const int digit = HexValue(c);
  if (digit >= 0) {
    // Keeps m_nRemaining * 16 + 15 within 64 bits.
    if (m_nRemaining > (INT64_MAX >> 4)) return false;
    m_nRemaining = m_nRemaining * 16 + digit;
    m_bSizeDigits = true;
    return true;
  }
  if (c == ';' || c == ' ' || c == '\t') {
    m_state = State::kSizeExtension;
    // An extension or blank before any hex digit is a framing error.
    return m_bSizeDigits;
  }
  return false;
}

// Trailer fields after the last chunk are skipped; an empty line ends the body.
bool CChunkedDecoder::TakeTrailerChar(char c) {
  // CR is ignored, so CRLF and bare LF both end a trailer line.
  if (c == '\r') return true;
  if (c == '\n') {
    if (m_bTrailerLineEmpty) m_state = State::kDone;
    m_bTrailerLineEmpty = true;
    return true;
  }
  m_bTrailerLineEmpty = false;
  return true;
}

std::string EscapeRequestPath(const std::string& path) {
  // The predicate picks the bytes to escape; every other byte passes through as it is.
  return PercentEscape(path, [](unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '%' || c == '#'; });
}

std::string HttpHostField(const std::string& host, int port, bool tls) {
  // Port 8080 without TLS gives "host:8080"; port 443 is named unless tls is set.
  return port == (tls ? 443 : 80) ? host : host + ":" + std::to_string(port);
}
