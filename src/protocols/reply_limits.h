#pragma once
// How much reply text the client holds from one peer before it gives up on
// it: one FTP reply line, or one HTTP reply header. Real servers stay far
// below it; a peer that goes past it is broken or hostile, and the attempt
// ends instead of growing the client without limit.
#include <cstddef>

constexpr std::size_t kMaxReplyTextBytes = 64 * 1024;
