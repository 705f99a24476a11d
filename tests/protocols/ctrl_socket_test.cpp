// Line splitting and reply recognition of the FTP control connection, fed
// with received blocks directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_harness.h"
#include "protocols/ftp_ctrl_socket.h"

namespace ferrow::test {
namespace {

// One parameter row: the blocks are fed in order with one ReadReply after each, and the row holds
// the codes and the final reply text expected.
struct ReplyCase {
  const char* name;
  std::vector<std::string> blocks;  // each followed by one ReadReply
  std::vector<int> codes;           // what each ReadReply returns
  // What GetReplyText returns after the last block. For a reply spread over several lines the rows
  // expect its first line ("220-Hello", "230-Welcome"), not the closing one.
  std::string lastReplyText;
};

class ReadReplyTest : public testing::TestWithParam<ReplyCase> {};

// ReadReply returns -1 while no complete reply is buffered, so codes gets one entry per block. For
// example "22" then "0 Ready\r\n" gives {-1, 220}.
TEST_P(ReadReplyTest, SplitsLinesAndFindsTheEndOfEachReply) {
  const ReplyCase& test = GetParam();
  CFtpCtrlSocket socket;
  RecordingLog log;
  socket.SetLog(&log);
  std::vector<int> codes;
  for (const std::string& block : test.blocks) {
    // AppendText stands in for a network receive, so no socket is connected here.
    socket.AppendText(block.data(), block.size());
    codes.push_back(socket.ReadReply());
  }
  EXPECT_EQ(codes, test.codes);
  EXPECT_EQ(socket.GetReplyText(), test.lastReplyText);
}

// The name generator makes each row's name field part of the test name, so a failure reports which
// block pattern broke.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadReplyTest,
    testing::Values(
        ReplyCase{"MultiLineInOneBlock", {"220-Hello\r\n220 Ready\r\n"}, {220}, "220-Hello"},
        ReplyCase{"LineSplitOverBlocks", {"22", "0 Ready\r\n"}, {-1, 220}, "220 Ready"},
        ReplyCase{"CrAndLfInDifferentBlocks", {"220 a\r", "\n331 b\r\n"}, {220, 331}, "331 b"},
        ReplyCase{"ThreeCharactersNeverComplete", {"123\r\n", "000 x\r\n", "200 ok\r\n"}, {-1, -1, 200}, "123"},
        // Only three digits make a code: atoi would read "2x0" as 2, "-12" as -12, "+20" as 20.
        ReplyCase{"CodesAreThreeDigits", {"2\xb2" "0 Ready\r\n", "-12 x\r\n", "+20 x\r\n", " 20 x\r\n", "220 ok\r\n"},
                  {-1, -1, -1, -1, 220}, "2\xb2" "0 Ready"},
        ReplyCase{"ContinuationOverSeveralCalls", {"230-Welcome\r\n", "   text\r\n", "230 Done.\r\n"},
                  {-1, -1, 230}, "230-Welcome"},
        ReplyCase{"NothingReceived", {""}, {-1}, ""}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The second reply stays buffered after the first is returned. A third call finds nothing complete
// and returns -1.
TEST(ReadReply, TwoRepliesInOneBlockAreReturnedOneAtATime) {
  CFtpCtrlSocket socket;
  const std::string block = "331 Password required\r\n150 Opening\r\n";
  socket.AppendText(block.data(), block.size());
  EXPECT_EQ(socket.ReadReply(), 331);
  EXPECT_EQ(socket.GetReplyText(), "331 Password required");
  EXPECT_EQ(socket.ReadReply(), 150);
  EXPECT_EQ(socket.GetReplyText(), "150 Opening");
  EXPECT_EQ(socket.ReadReply(), -1);
}

// No log is set on this socket, yet GetReplyText still moves from the 220 greeting to the 257
// reply.
TEST(ReadReply, ReplyTextIsTheCurrentReplyEvenWithoutALog) {
  CFtpCtrlSocket socket;
  const std::string greeting = "220 hi\r\n";
  const std::string pwd = "257 \"/pub\" is current\r\n";
  socket.AppendText(greeting.data(), greeting.size());
  ASSERT_EQ(socket.ReadReply(), 220);
  socket.AppendText(pwd.data(), pwd.size());
  ASSERT_EQ(socket.ReadReply(), 257);
  EXPECT_EQ(socket.GetReplyText(), "257 \"/pub\" is current");
}

// With a second log set, each reply line reaches that log as its own entry, without CRLF and
// including the indented continuation line. The first log receives no replies.
TEST(ReadReply, WithTwoLogsOnlyTheSecondShowsReplies) {
  CFtpCtrlSocket socket;
  RecordingLog first, second;
  socket.SetLog(&first);
  socket.SetLog2(&second);
  const std::string block = "230-Welcome\r\n   text\r\n230 Done.\r\n";
  socket.AppendText(block.data(), block.size());
  ASSERT_EQ(socket.ReadReply(), 230);
  EXPECT_EQ(second.Replies(), (std::vector<std::string>{"230-Welcome", "   text", "230 Done."}));
  EXPECT_TRUE(first.Replies().empty());
}

// A CR, LF or NUL in an argument would end the command early and start another one on the wire,
// such as "dele x". Each Send call refuses it, returns false and logs nothing. A clean argument is
// logged in lowercase and without the line end.
TEST(SendCommand, ArgumentsWithLineBreaksOrNulAreNeitherSentNorLogged) {
  CFtpCtrlSocket socket;
  RecordingLog log;
  socket.SetLog(&log);
  EXPECT_FALSE(socket.SendCwd("pub\r\ndele x"));
  EXPECT_FALSE(socket.SendRetr("a\nb"));
  // The length 3 keeps the NUL inside the string instead of ending the literal at "a".
  EXPECT_FALSE(socket.SendUser(std::string("a\0b", 3)));
  EXPECT_FALSE(socket.SendStor("x\r"));
  EXPECT_TRUE(log.Commands().empty());
  EXPECT_TRUE(socket.SendCwd("/pub/"));
  EXPECT_EQ(log.Commands(), std::vector<std::string>{"cwd /pub/"});
}

}  // namespace
}  // namespace ferrow::test
