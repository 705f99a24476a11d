// The chunked body decoder. Properties: the payload, the verdict and the end
// do not depend on how the body was cut into blocks; the payload is never
// longer than the body.
#include <string>

#include "fuzz_support.h"
#include "protocols/http_reply.h"

namespace {

struct Outcome {
  bool ok = true;
  bool finished = false;
  std::string payload;
  bool operator==(const Outcome& other) const {
    return ok == other.ok && finished == other.finished && payload == other.payload;
  }
};

Outcome Decode(const std::vector<std::string>& blocks) {
  CChunkedDecoder decoder;
  Outcome outcome;
  const auto sink = [&outcome](const char* data, std::size_t length) {
    outcome.payload.append(data, length);
    return true;
  };
  for (const std::string& block : blocks) {
    if (!decoder.Feed(block.data(), block.size(), sink)) {
      outcome.ok = false;
      break;
    }
  }
  outcome.finished = decoder.Finished();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [seed, body] = TakePattern(data, size);

  const Outcome whole = Decode({body});
  Require(whole.payload.size() <= body.size(), "the payload is never longer than the body");
  const Outcome pieces = Decode(SplitBySeed(body, seed));
  // A framing error is found at the same byte, with the same payload before
  // it, however the body is cut.
  Require(whole == pieces, "decoding does not depend on the blocks", body);
  return 0;
}
