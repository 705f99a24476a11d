// The FTP reply splitter: the control connection's line splitting and reply
// detection. Properties: the replies found (code and text) do not depend on
// how the network cut the bytes into blocks, nor on when the client polled;
// a code is always a three-digit number other than 000.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "protocols/ftp_ctrl_socket.h"

namespace {

using Replies = std::vector<std::pair<int, std::string>>;

void TakeReplies(CFtpCtrlSocket& socket, Replies& replies) {
  for (int code; (code = socket.ReadReply()) != -1;) {
    Require(code >= 1 && code <= 999, "a reply code is a three-digit number, not 000", std::to_string(code));
    replies.emplace_back(code, socket.GetReplyText());
  }
}

std::string Text(const Replies& replies) {
  std::string text;
  for (const auto& [code, line] : replies) text += std::to_string(code) + " [" + line + "] ";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [seed, bytes] = TakePattern(data, size);

  CFtpCtrlSocket whole;
  whole.AppendText(bytes.data(), bytes.size());
  Replies fromWhole;
  TakeReplies(whole, fromWhole);

  CFtpCtrlSocket pieces;
  Replies fromPieces;
  for (const std::string& piece : SplitBySeed(bytes, seed)) {
    pieces.AppendText(piece.data(), piece.size());
    TakeReplies(pieces, fromPieces);
  }
  Require(fromWhole == fromPieces, "replies do not depend on the blocks",
          "whole: " + Text(fromWhole) + "\n  pieces: " + Text(fromPieces));
  return 0;
}
