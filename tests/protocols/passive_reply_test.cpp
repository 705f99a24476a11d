// What a server names for a passive data connection, read from its reply.
#include <gtest/gtest.h>

#include <string>

#include "protocols/passive_reply.h"

namespace {

TEST(PassiveReply, EpsvNamesAPortBetweenDelimiters) {
  const struct {
    const char* text;
    unsigned port;
  } cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", 6446},
      {"229 (!!!65535!)", 65535},
      {"229 ok (|||06446|)", 6446},
      {"229 (|||65536|)", 0},    // not a port
      {"229 (|||0|)", 0},
      {"229 (||6446|)", 0},      // two delimiters
      {"229 (|||6446|", 0},      // no closing parenthesis
      {"229 (|||+6446|)", 0},
      {"229 (|||123456|)", 0},
      {"229 (|||99999999999999999999999|)", 0},  // past any integer: refused, never thrown
      {"229 Entering Extended Passive Mode", 0},
      {"229 (", 0},
      {"229 (\n\n\n767\n)", 0},  // a delimiter must be printable and not blank
      {"229 (   767 )", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFromEpsvReply(c.text), c.port) << c.text;
}

// Six numbers of 0 to 255 as written, blanks before a number allowed: a sign
// or a number that only fits by wrapping around is no answer.
TEST(PassiveReply, PasvNamesSixNumbersOfAByteEach) {
  const struct {
    const char* text;
    bool taken;
    const char* address;
    unsigned port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,19,137).", true, "127.0.0.1", 19 * 256 + 137},
      {"227 =10,1,2,3,0,21", true, "10.1.2.3", 21},
      {"227 ok (1, 2, 3, 4, 5, 6)", true, "1.2.3.4", 5 * 256 + 6},
      {"227 (010,0,0,1,0,1)", true, "10.0.0.1", 1},
      {"227 (127,0,0,1,0,0)", false, "", 0},         // port 0
      {"227 (256,0,0,1,4,1)", false, "", 0},
      {"227 (127,0,0,1,+4,1)", false, "", 0},
      {"227 (127,0,0,1,-4,1)", false, "", 0},
      {"227 (4294967423,0,0,1,4,1)", false, "", 0},  // 127 after wrapping around 32 bits
      {"227 (127,0,0,1,4294967300,1)", false, "", 0},
      {"227 (127,0,0,1,4 ,1)", false, "", 0},        // a blank after a number
      {"227 (127,0,0,1,4)", false, "", 0},
      {"227 Entering Passive Mode", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string address;
    unsigned port = 0;
    EXPECT_EQ(ParsePasvReply(c.text, address, port), c.taken) << c.text;
    if (!c.taken) continue;
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
