// The HTTP reply header parser. Properties: the end of the header is found
// only at a blank line inside the bytes; a parsed header has a three-digit
// status, a length that is either absent (-1) or a real count, no length
// beside chunked coding, and range figures that are absent or counts.
#include <string>

#include "fuzz_support.h"
#include "protocols/http_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t end = FindHeaderEnd(bytes);
  if (end != std::string::npos) {
    Require(end >= 2 && end <= bytes.size() && bytes[end - 1] == '\n', "the header ends after a line feed");
    const std::string tail = bytes.substr(0, end);
    Require(tail.size() >= 2 && (tail.compare(tail.size() - 2, 2, "\n\n") == 0 ||
                                 (tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "\n\r\n") == 0)),
            "the header ends with a blank line", tail);
  } else {
    end = bytes.size();  // parse what there is, as a header cut short would be
  }

  CHttpReplyHeader reply;
  if (!ParseHttpReplyHeader(bytes.substr(0, end), reply)) return 0;
  Require(reply.nStatus >= 0 && reply.nStatus <= 999, "a status has three digits", std::to_string(reply.nStatus));
  Require(reply.nContentLength >= -1, "a length is absent or a count", std::to_string(reply.nContentLength));
  Require(!reply.bChunked || reply.nContentLength == -1, "no length beside chunked coding");
  Require(reply.nRangeFirst >= -1 && reply.nRangeTotal >= -1, "range figures are absent or counts");
  return 0;
}
