// The URL parser and the percent-escape decoder.
#include <gtest/gtest.h>

#include "engine/url.h"

namespace {

struct ParsedUrl {
  bool ok = false;
  bool isHttp = false;
  std::string host = "untouched";
  std::int32_t port = -1;
  std::string user, password, dir, name;
};

ParsedUrl Parse(const std::string& url) {
  ParsedUrl p;
  p.ok = ParseUrl(url, p.isHttp, p.host, p.port, p.user, p.password, p.dir, p.name);
  return p;
}

const std::string kAnon = "anonymous";
const std::string kPass = kDefaultPassword;

TEST(ParseUrl, TableOfCases) {
  const struct {
    const char* url;
    ParsedUrl expected;
  } cases[] = {
      {"ftp://host", {true, false, "host", 21, kAnon, kPass, "/", ""}},
      {"http://host:8080/a/b/c.html", {true, true, "host", 8080, kAnon, kPass, "/a/b/", "c.html"}},
      {"http://host", {true, true, "host", 80, kAnon, kPass, "/", ""}},
      {"ftp://u:p@host/pub/", {true, false, "host", 21, "u", "p", "/pub/", ""}},
      {"ftp://u:@host/x", {true, false, "host", 21, "u:", kPass, "/", "x"}},
      {"ftp://u@host/x", {true, false, "host", 21, "u", kPass, "/", "x"}},
      {"ftp://a@b@host/x", {true, false, "host", 21, "a@b", kPass, "/", "x"}},  // the last "@" ends the log-in
      {"ftp://host:/x", {true, false, "host:", 21, kAnon, kPass, "/", "x"}},
      {"ftp://host:99x/x", {true, false, "host", 99, kAnon, kPass, "/", "x"}},
      {"ftp://host:65535/x", {true, false, "host", 65535, kAnon, kPass, "/", "x"}},
      {"http://host:1", {true, true, "host", 1, kAnon, kPass, "/", ""}},
      // No host, or a port outside 1 to 65535 (read like atol, so "abc" is 0
      // and a sign counts): false, with the port output 0.
      {"ftp:///x", {false, false, "", 21, kAnon, kPass, "/", "x"}},
      {"http://:8080/", {false, true, "", 8080, kAnon, kPass, "/", ""}},
      {"ftp://u:p@/x", {false, false, "", 21, "u", "p", "/", "x"}},
      {"ftp://host:abc/x", {false, false, "host", 0, kAnon, kPass, "/", "x"}},
      {"ftp://host:0/x", {false, false, "host", 0, kAnon, kPass, "/", "x"}},
      {"ftp://host:-5/x", {false, false, "host", 0, kAnon, kPass, "/", "x"}},
      {"ftp://host:65536/x", {false, false, "host", 0, kAnon, kPass, "/", "x"}},
      {"ftp://host:4294967317/x", {false, false, "host", 0, kAnon, kPass, "/", "x"}},  // 21 in 32 bits
      {"ftp://host:99999999999999999999/x", {false, false, "host", 0, kAnon, kPass, "/", "x"}},
      {"ftp://host/a%20b", {true, false, "host", 21, kAnon, kPass, "/", "a b"}},
      {"ftp://host/%2541", {true, false, "host", 21, kAnon, kPass, "/", "%41"}},  // each escape decoded once
      {"ftp://h/x%4g", {true, false, "h", 21, kAnon, kPass, "/", std::string("x\x04", 2)}},
      {"ftp://h/a%2Fb", {true, false, "h", 21, kAnon, kPass, "/a/", "b"}},  // "/" decoded still separates
      {"ftp://h/a%40b", {true, false, "h", 21, kAnon, kPass, "/", "a@b"}},  // escaped "@" is data
      {"ftp://h/a@b", {true, false, "b", 21, "h/a", kPass, "/", ""}},       // a typed "@" is not
      {"ftp://u%3Ax:p@h/", {true, false, "h", 21, "u:x", "p", "/", ""}},
      {"ftp://u:p%40q@h/", {true, false, "h", 21, "u", "p@q", "/", ""}},
      // A scheme that is not exactly ftp:// or http://: false, the host gets
      // the whole decoded text.
      {"FTP://host", {false, false, "FTP://host", 21, kAnon, kPass, "/", ""}},
      {"file:///tmp/a%20b", {false, false, "file:///tmp/a b", 21, kAnon, kPass, "/", ""}},
      // Nothing after the last "@": false, user set, host untouched.
      {"ftp://u@", {false, false, "untouched", 21, "u", kPass, "/", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ParsedUrl p = Parse(c.url);
    EXPECT_EQ(p.ok, c.expected.ok);
    EXPECT_EQ(p.isHttp, c.expected.isHttp);
    EXPECT_EQ(p.host, c.expected.host);
    EXPECT_EQ(p.port, c.expected.port);
    EXPECT_EQ(p.user, c.expected.user);
    EXPECT_EQ(p.password, c.expected.password);
    EXPECT_EQ(p.dir, c.expected.dir);
    EXPECT_EQ(p.name, c.expected.name);
  }
}

TEST(DecodeUrlEscapes, TableOfCases) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a%20b%41", "a bA"},
      {"%2541", "%41"},
      {"%252541", "%2541"},
      {"x%4g", std::string("x\x04", 2)},
      {"%4", std::string("\x04", 1)},
      {"%00", std::string(1, '\0')},
      {"%7e%7E", "~~"},
      // Not an escape: left as it is, and the search goes on after it.
      {"%", "%"},
      {"50%", "50%"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"% 41", "% 41"},
      {"%+4", "%+4"},
      {"100%_%", "100%_%"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    DecodeUrlEscapes(text);
    EXPECT_EQ(text, c.out) << "input: " << c.in;
  }
}

TEST(EscapeUrlText, EscapesPercentAndTheGivenCharacters) {
  EXPECT_EQ(EscapeUrlText("a%b:c@d"), "a%25b:c@d");
  EXPECT_EQ(EscapeUrlText("a%b:c@d", ":"), "a%25b%3Ac@d");
  EXPECT_EQ(EscapeUrlPath("/a@b/%c"), "/a%40b/%25c");
}

}  // namespace
