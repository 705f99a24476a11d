// HTTP retrieval against nginx and against a scripted server for the replies
// nginx will not produce on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "client_harness.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using Script = ScriptedServer::Script;

std::string RandomText(std::size_t size, unsigned seed) {
  // The fixed seed makes the bytes the same on every run, so a failing compare can be repeated.
  // Only letters a to z are produced.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>('a' + generator() % 26);
  return bytes;
}

// Pairs one ClientHarness with a server port. Each Fetch connects again before the GET, and
// ErrorCodeOf turns a raised error into its code, or 0 when none is raised.
class HttpHarness {
 public:
  explicit HttpHarness(unsigned port) : m_port(static_cast<int>(port)) {}

  // Connects and fetches `requestPath` into `localPath`; the raised code or 0.
  int Fetch(const std::string& localPath, const std::string& requestPath) {
    return ErrorCodeOf([&] {
      m_harness.Client().ConnectHttp("127.0.0.1", m_port);
      m_harness.Client().HttpGet(localPath, requestPath, m_harness.Base());
    });
  }
  // Reads the downloaded file below the harness base. Prepare writes a partial file at the same
  // place before a fetch, so the client has something to resume.
  std::string Local(const std::string& relPath) { return ReadLocalFile(m_harness.Local(relPath)); }
  void Prepare(const std::string& relPath, const std::string& bytes) {
    WriteLocalFile(m_harness.Local(relPath), bytes);
  }
  ClientHarness& Harness() { return m_harness; }

 private:
  int m_port;
  ClientHarness m_harness{10};
};

class NginxTest : public testing::Test {
 protected:
  // /old answers with a 302 to /new/file.zip, /secret with 403, /broken with 500 and /busy with
  // 503, and /chunked/ is used by DecodesAChunkedBody. m_server is declared before m_http and so
  // is built first; this keeps m_server.Port() valid inside m_http's initializer.
  NginxTest()
      : m_server("location = /old { return 302 /new/file.zip; }\n"
                 "location = /secret { return 403; }\n"
                 "location = /broken { return 500; }\n"
                 "location = /busy { return 503; }\n" +
                 NginxServer::ChunkedLocation("/chunked/")),
        m_http(m_server.Port()) {}
  void SetUp() override { ASSERT_TRUE(m_server.Started()); }

  NginxServer m_server;
  HttpHarness m_http;
};

TEST_F(NginxTest, FetchesAFile) {
  const std::string body = RandomText(2 * 1024 * 1024 + 3, 1);
  m_server.WriteFile("pub/a.bin", body);
  EXPECT_EQ(m_http.Fetch("127.0.0.1//pub//a.bin", "/pub//a.bin"), 0);
  EXPECT_TRUE(m_http.Local("127.0.0.1/pub/a.bin") == body);
  EXPECT_EQ(m_http.Harness().Bytes(), static_cast<std::int64_t>(body.size()));
  EXPECT_THAT(m_server.ReadLogWith("\" 200 "), Not(HasSubstr("range=bytes")));
}

TEST_F(NginxTest, FetchesANameWithBlanksAndPercentSigns) {
  m_server.WriteFile("new files/100%41 #1.txt", "odd name");
  // The blank, "%" and "#" in the name must be escaped on the request line for nginx to find the
  // file.
  EXPECT_EQ(m_http.Fetch("odd.txt", "/new files/100%41 #1.txt"), 0);
  EXPECT_EQ(m_http.Local("odd.txt"), "odd name");
}

TEST_F(NginxTest, ResumesAPartialFileWithARange) {
  const std::string body = RandomText(300000, 2);
  m_server.WriteFile("a.bin", body);
  // With 1000 bytes already present, the client asks for "bytes= 1000-", blank included as the log
  // records it. nginx answers 206, and the file ends up whole.
  m_http.Prepare("a.bin", body.substr(0, 1000));
  EXPECT_EQ(m_http.Fetch("a.bin", "/a.bin"), 0);
  EXPECT_TRUE(m_http.Local("a.bin") == body);
  const std::string log = m_server.ReadLogWith("\" 206 ");
  EXPECT_THAT(log, HasSubstr("range=bytes= 1000-"));
  EXPECT_THAT(log, HasSubstr("\" 206 "));
}

TEST_F(NginxTest, ResumesAbove4GiB) {
  // 4 GiB plus 4103 bytes is 4294971399, above 32 bits. The server file is sparse with a known
  // tail. The local file is stretched to 4294971399 - 50000 = 4294921399 bytes, so only the
  // 50000-byte tail is fetched. Even so, Bytes() is expected to report the full size.
  const std::uint64_t size = 4ULL * 1024 * 1024 * 1024 + 4096 + 7;
  const std::string tail = RandomText(50000, 3);
  m_server.CreateSparseFile("big.iso", size, tail);
  m_http.Prepare("big.iso", "");
  const std::string local = m_http.Harness().Local("big.iso");
  ASSERT_EQ(::truncate(local.c_str(), static_cast<off_t>(size - tail.size())), 0);
  EXPECT_EQ(m_http.Fetch("big.iso", "/big.iso"), 0);
  EXPECT_EQ(m_http.Harness().Bytes(), static_cast<std::int64_t>(size));
  ExpectSizeAndTail(local, size, tail);
}

struct FailureCase {
  const char* path;
  int code;
};

class NginxFailureTest : public NginxTest, public testing::WithParamInterface<FailureCase> {};

// "/missing" gives a 404 and TARN_ERROR_FILEUNAVAILABLE. "/secret", "/broken" and "/busy" give
// TARN_ERROR_UNKNOWN. In every case the partial file keeps its bytes.
TEST_P(NginxFailureTest, AnErrorStatusLeavesThePartialFileAlone) {
  m_http.Prepare("keep.bin", "partial bytes");
  EXPECT_EQ(m_http.Fetch("keep.bin", GetParam().path), GetParam().code);
  EXPECT_EQ(m_http.Local("keep.bin"), "partial bytes");
}

INSTANTIATE_TEST_SUITE_P(Statuses, NginxFailureTest,
                         testing::Values(FailureCase{"/missing", TARN_ERROR_FILEUNAVAILABLE},
                                         FailureCase{"/secret", TARN_ERROR_UNKNOWN},
                                         FailureCase{"/broken", TARN_ERROR_UNKNOWN},
                                         FailureCase{"/busy", TARN_ERROR_UNKNOWN}));

class NginxNoLeftoverTest : public NginxTest, public testing::WithParamInterface<const char*> {};

// Checked while the client still lives: a redirect closes its file at once,
// before the caller queues the target, which may be a folder of that name.
TEST_P(NginxNoLeftoverTest, AFailedFetchLeavesNoFileOrFolderItMade) {
  EXPECT_NE(m_http.Fetch("127.0.0.1/new/dir/f", GetParam()), 0);
  EXPECT_TRUE(FilesBelow(m_http.Harness().Scratch()).empty());
  EXPECT_FALSE(std::filesystem::exists(m_http.Harness().Local("127.0.0.1")));
}

INSTANTIATE_TEST_SUITE_P(Statuses, NginxNoLeftoverTest, testing::Values("/missing", "/old", "/secret"));

TEST_F(NginxTest, ARedirectCarriesItsTarget) {
  m_http.Prepare("old", "partial");
  std::string location;
  // The redirect arrives as a raised CTarnRedirectException, so ADD_FAILURE runs only when none is
  // raised. Only the end of the location is checked, and the partial file stays untouched.
  try {
    m_http.Harness().Client().ConnectHttp("127.0.0.1", static_cast<int>(m_server.Port()));
    m_http.Harness().Client().HttpGet("old", "/old", m_http.Harness().Base());
    ADD_FAILURE() << "no redirect";
  } catch (const CTarnRedirectException& redirect) {
    location = redirect.m_strLocation;
  }
  EXPECT_THAT(location, EndsWith("/new/file.zip"));
  EXPECT_EQ(m_http.Local("old"), "partial");
}

// The local file already holds all 10 bytes, so a range starting at 10 earns a 416, which counts
// as done. The file is left as it was.
TEST_F(NginxTest, AWholeLocalFileIsDoneWhenTheRangeCannotBeSatisfied) {
  m_server.WriteFile("whole.bin", "0123456789");
  m_http.Prepare("whole.bin", "0123456789");
  EXPECT_EQ(m_http.Fetch("whole.bin", "/whole.bin"), 0);
  EXPECT_EQ(m_http.Local("whole.bin"), "0123456789");
  EXPECT_THAT(m_server.ReadLogWith("\" 416 "), HasSubstr("\" 416 "));
}

TEST_F(NginxTest, ALocalFileLongerThanTheRemoteOneStartsOverNextTime) {
  m_server.WriteFile("shrunk.bin", "0123456789");
  m_http.Prepare("shrunk.bin", "0123456789 and more");
  // The local file is 19 bytes and the remote one is 10. The first fetch fails and empties the
  // file, so the second fetch starts from byte 0 and succeeds.
  EXPECT_EQ(m_http.Fetch("shrunk.bin", "/shrunk.bin"), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(m_http.Local("shrunk.bin"), "");
  EXPECT_EQ(m_http.Fetch("shrunk.bin", "/shrunk.bin"), 0);
  EXPECT_EQ(m_http.Local("shrunk.bin"), "0123456789");
}

TEST_F(NginxTest, DecodesAChunkedBody) {
  const std::string body = RandomText(200000, 4);
  m_server.WriteFile("chunked/c.txt", body);
  EXPECT_EQ(m_http.Fetch("c.txt", "/chunked/c.txt"), 0);
  EXPECT_TRUE(m_http.Local("c.txt") == body);
}

TEST_F(NginxTest, HostileLocalPathsStayInsideTheBase) {
  m_server.WriteFile("a.bin", "data");
  // ".." becomes "__" and a leading "/" is dropped, so every fetch succeeds and writes only below
  // downloads.
  for (const char* localPath : {"../../x", "127.0.0.1/a/../../x", "/etc/x"})
    EXPECT_EQ(m_http.Fetch(localPath, "/a.bin"), 0) << localPath;
  EXPECT_EQ(FilesBelow(m_http.Harness().Scratch()),
            (std::vector<std::string>{"downloads/127.0.0.1/a/__/__/x", "downloads/__/__/x", "downloads/etc/x"}));
}

// ------------------------------------------------------------------ scripted

class ScriptedHttpTest : public testing::Test {
 protected:
  // Each call builds a fresh HttpHarness, so every fetch gets its own client; m_prepared is
  // written first when it is set. EXPECT is used instead of ASSERT because ASSERT cannot be used
  // in a function that returns a value.
  int Fetch(ScriptedServer& server, const std::string& localPath = "f", const std::string& path = "/f") {
    EXPECT_TRUE(server.Started());
    m_http = std::make_unique<HttpHarness>(server.Port());
    if (!m_prepared.empty()) m_http->Prepare(localPath, m_prepared);
    return m_http->Fetch(localPath, path);
  }
  // Fetch must run first, since it is what creates m_http.
  std::string Local(const std::string& relPath = "f") { return m_http->Local(relPath); }

  std::string m_prepared;  // bytes of the partial local file, if any
  std::unique_ptr<HttpHarness> m_http;
};

struct ReplyShapeCase {
  const char* name;
  std::vector<std::string> chunks;
  bool closeAfter;
};

class ReplyShapeTest : public ScriptedHttpTest, public testing::WithParamInterface<ReplyShapeCase> {};

TEST_P(ReplyShapeTest, TheBodyReachesTheFileWhateverTheHeaderLooksLike) {
  Script script;
  // The chunks go out one by one with a pause between them. With GoSilent the client must find the
  // end from the length or the last chunk. Only the case without a length relies on Close to end
  // the body.
  script.ReadRequest().SendChunks(GetParam().chunks, 0.05);
  if (GetParam().closeAfter)
    script.Close();
  else
    script.GoSilent();
  ScriptedServer server(script);
  EXPECT_EQ(Fetch(server), 0);
  EXPECT_EQ(Local(), "hello");
}

// These cover a header beyond 3000 bytes, a chunked body, and 1xx replies that are skipped, two of
// them in a single packet.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyShapeTest,
    testing::Values(
        ReplyShapeCase{"LineFeedsOnly", {"HTTP/1.0 200 OK\nContent-Length: 5\n\nhello"}, false},
        ReplyShapeCase{"SplitOverPackets",
                       {"HTT", "P/1.1 200 OK\r\nConte", "nt-Length: 5\r\n\r", "\nhel", "lo"},
                       false},
        ReplyShapeCase{"LongerThan1024",
                       {"HTTP/1.1 200 OK\r\nX-Padding: " + std::string(3000, 'x') + "\r\n",
                        "content-length: 5\r\n\r\nhello"},
                       false},
        ReplyShapeCase{"Chunked",
                       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nh", "el\r\n2\r\nlo\r\n0\r\n\r\n"},
                       false},
        ReplyShapeCase{"NoLengthEndsWithTheClose", {"HTTP/1.0 200 OK\r\n\r\nhel", "lo"}, true},
        ReplyShapeCase{"AfterAnInterimContinue",
                       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
                       false},
        ReplyShapeCase{"AfterTwoInterimRepliesInOnePacket",
                       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
                        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel",
                        "lo"},
                       false}),
    [](const testing::TestParamInfo<ReplyShapeCase>& info) { return std::string(info.param.name); });

// The Host field names the port too when it is not 80, so that a virtual
// host on another port is found.
TEST_F(ScriptedHttpTest, TheRequestHasExactlyTheseFields) {
  // "old-partial" is 11 bytes, so the range starts at 11. The Expect lines pin the request line, a
  // Host field with the port, the range field and the closing blank line. Nothing else may be
  // sent, and a 200 replaces the partial file.
  m_prepared = "old-partial";
  ScriptedServer server(Script()
                            .Expect("GET /dir//f HTTP/1.1")
                            .ExpectMatch("Host: 127\\.0\\.0\\.1:\\d+")
                            .Expect("range:bytes= 11-")
                            .Expect("")
                            .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh")
                            .GoSilent());
  EXPECT_EQ(Fetch(server, "f", "/dir//f"), 0);
  EXPECT_EQ(Local(), "fresh") << "a 200 to a range request starts over";
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_EQ(server.ReadLog(), "GET /dir//f HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                  "\r\nrange:bytes= 11-\r\n\r\n");
}

struct ResumeCase {
  const char* name;
  std::string reply;
  int code;
  std::string file;
};

class ResumeStatusTest : public ScriptedHttpTest, public testing::WithParamInterface<ResumeCase> {};

// The partial file is 11 bytes. A 206 from byte 11 appends, while a 206 from byte 0 is refused and
// the file kept. A 416 with a total of 11, or with no total, counts as done. A 416 with a total of
// 7 means the local file is longer, so it is emptied.
TEST_P(ResumeStatusTest, OnlyA206ContinuesAndOnlyA200StartsOver) {
  m_prepared = "old-partial";
  ScriptedServer server(Script().ReadRequest().Send(GetParam().reply).Close());
  EXPECT_EQ(Fetch(server), GetParam().code);
  EXPECT_EQ(Local(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ResumeStatusTest,
    testing::Values(
        ResumeCase{"PartialContent", "HTTP/1.1 206 P\r\nContent-Range: bytes 11-15/16\r\nContent-Length: 5\r\n\r\n12345",
                   0, "old-partial12345"},
        ResumeCase{"PartialContentOfAnotherPart",
                   "HTTP/1.1 206 P\r\nContent-Range: bytes 0-4/16\r\nContent-Length: 5\r\n\r\n12345",
                   TARN_ERROR_UNKNOWN, "old-partial"},
        ResumeCase{"Ok", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh", 0, "fresh"},
        ResumeCase{"NotFound", "HTTP/1.1 404 NF\r\nContent-Length: 3\r\n\r\nnop", TARN_ERROR_FILEUNAVAILABLE,
                   "old-partial"},
        ResumeCase{"ServerError", "HTTP/1.1 500 E\r\nContent-Length: 3\r\n\r\nerr", TARN_ERROR_UNKNOWN,
                   "old-partial"},
        ResumeCase{"Unavailable", "HTTP/1.1 503 U\r\n\r\n", TARN_ERROR_UNKNOWN, "old-partial"},
        ResumeCase{"UnsatisfiableSameTotal", "HTTP/1.1 416 R\r\nContent-Range: bytes */11\r\n\r\n", 0, "old-partial"},
        ResumeCase{"UnsatisfiableWithoutTotal", "HTTP/1.1 416 R\r\n\r\n", 0, "old-partial"},
        ResumeCase{"UnsatisfiableOtherTotal", "HTTP/1.1 416 R\r\nContent-Range: bytes */7\r\n\r\n",
                   TARN_ERROR_FILEUNAVAILABLE, ""}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A length that cannot be taken at its word must not make a short body pass
// for the whole file: the reply is refused before any byte is written.
struct LengthCase {
  const char* name;
  const char* fields;
  int code;
  const char* file;
};

class ContentLengthTest : public ScriptedHttpTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(ContentLengthTest, OnlyALengthThatCanBeTakenAtItsWordFramesTheBody) {
  // Each field already ends in CRLF, and the added CRLF closes the header ahead of the 5-byte
  // body. An invalid length must leave no bytes in the file.
  ScriptedServer server(
      Script().ReadRequest().Send(std::string("HTTP/1.1 200 OK\r\n") + GetParam().fields + "\r\nhello").Close());
  EXPECT_EQ(Fetch(server), GetParam().code);
  EXPECT_EQ(Local(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ContentLengthTest,
    testing::Values(LengthCase{"Negative", "Content-Length: -5\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"Beyond64Bits", "Content-Length: 99999999999999999999\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"NotANumber", "Content-Length: five\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"TrailingText", "Content-Length: 5 bytes\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"Empty", "Content-Length:\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"TwoThatDiffer", "Content-Length: 5\r\nContent-Length: 7\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"ListThatDiffers", "Content-Length: 5, 7\r\n", TARN_ERROR_UNKNOWN, ""},
                    LengthCase{"TwoEqual", "Content-Length: 5\r\ncontent-length: 5\r\n", 0, "hello"},
                    LengthCase{"ListOfEqual", "Content-Length: 5, 5\r\n", 0, "hello"}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptedHttpTest, ABodyCutShortIsUnavailable) {
  // Only 5 of the 10 announced bytes arrive before the close.
  ScriptedServer server(Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345").Close());
  EXPECT_EQ(Fetch(server), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(Local(), "12345") << "kept for a resume";
}

TEST_F(ScriptedHttpTest, AChunkedBodyCutShortIsUnavailable) {
  // The close comes before the terminating zero-size chunk.
  ScriptedServer server(
      Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n").Close());
  EXPECT_EQ(Fetch(server), TARN_ERROR_FILEUNAVAILABLE);
}

TEST_F(ScriptedHttpTest, AQuietServerTimesOut) {
  ScriptedServer server(Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345").GoSilent());
  ASSERT_TRUE(server.Started());
  m_http = std::make_unique<HttpHarness>(server.Port());
  // Short time-outs turn the silence after 5 of 10 bytes into TARN_ERROR_TIMEOUT.
  m_http->Harness().Client().SetTimeouts(5, 5, 1, 5);
  EXPECT_EQ(m_http->Fetch("f", "/f"), TARN_ERROR_TIMEOUT);
}

TEST_F(ScriptedHttpTest, TheAbortFlagEndsAWaitForTheReply) {
  ScriptedServer server(Script().ReadRequest().GoSilent());
  ASSERT_TRUE(server.Started());
  m_http = std::make_unique<HttpHarness>(server.Port());
  // Every time-out is 60, so only the abort after 300 ms can end the wait.
  m_http->Harness().Client().SetTimeouts(60, 60, 60, 60);
  m_http->Harness().AbortAfter(std::chrono::milliseconds(300));
  EXPECT_EQ(m_http->Fetch("f", "/f"), TARN_ERROR_ABORT);
}

TEST_F(ScriptedHttpTest, LineBreaksInTheRequestPathAreNeverSent) {
  ScriptedServer server(Script().Accept().GoSilent());
  // Paths that contain CRLF or a NUL are refused before anything is sent, and the empty log proves
  // that no request reached the server. The four-argument string keeps the NUL, which a plain
  // literal would cut off.
  EXPECT_EQ(Fetch(server, "f", "/f HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /g"), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(Fetch(server, "f", std::string("/f\0x", 4)), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(server.ReadLog(), "");
}

}  // namespace
}  // namespace ferrow::test
