#include "protocols/ftp_ctrl_socket.h"

#include <cstdlib>

#include "protocols/log_target.h"
#include "protocols/reply_limits.h"

namespace {

constexpr int kReceiveBlock = 1024;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A line completes a reply when it is "NNN text": longer than three
// characters, a blank fourth, and a non-zero three-digit number at its start
// (read with atoi, "2x0", "-12" or " 20" would pass for codes).
bool CompletesReply(const std::string& line) {
  return line.size() > 3 && line[3] == ' ' && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         line.compare(0, 3, "000") != 0;
}

std::string FirstLineOf(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

bool IsSafeArgument(const std::string& argument) {
  return argument.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

int CFtpCtrlSocket::ReadReply() {
  int code = -1;
  while (!m_incomingLines.empty() && code == -1) {
    std::string line = std::move(m_incomingLines.front());
    m_incomingLines.pop_front();
    // The reply text is the first line of the reply being read, even when
    // its earlier lines were taken (and logged) by previous calls.
    if (!m_bReplyStarted) m_strReply = line;
    m_bReplyStarted = true;
    if (CompletesReply(line)) {
      code = std::atoi(line.c_str());
      m_bReplyStarted = false;
    }
    m_takenLines.push_back(std::move(line));
  }
  HandTakenLinesTo(m_pLog2);
  HandTakenLinesTo(m_pLog);
  // Nobody would ever read them: without a log the lines are dropped.
  if (!m_pLog && !m_pLog2) m_takenLines.clear();
  return code;
}

void CFtpCtrlSocket::HandTakenLinesTo(CLogTarget* log) {
  if (!log) return;
  while (!m_takenLines.empty()) {
    log->LogReply(m_takenLines.front());
    m_takenLines.pop_front();
  }
}

void CFtpCtrlSocket::SendCommand(const std::string& line) { SendCommandShownAs(line, FirstLineOf(line)); }

void CFtpCtrlSocket::SendCommandShownAs(const std::string& line, const std::string& shown) {
  if (m_pLog2) m_pLog2->LogCommand(shown);
  if (m_pLog) m_pLog->LogCommand(shown);
  Send(line.data(), static_cast<int>(line.size()));
}

void CFtpCtrlSocket::LogStatus(const std::string& text) {
  if (m_pLog2) m_pLog2->LogStatus(text);
  if (m_pLog) m_pLog->LogStatus(text);
}

void CFtpCtrlSocket::Disconnect() {
  if (IsOpen()) {
    ShutDown(SD_SEND);
    Close();
  }
  m_bConnected = false;
  m_bConnectFailed = false;
  m_nConnectError = 0;
  m_bAcceptReady = false;
  m_bAcceptFailed = false;
  m_bLineTooLong = false;
  m_incomingLines.clear();
  m_strPartial.clear();
  m_bReplyStarted = false;
}

bool CFtpCtrlSocket::SendWithArgument(const char* verb, const std::string& argument) {
  if (!IsSafeArgument(argument)) return false;
  SendCommand(std::string(verb) + " " + argument + "\r\n");
  return true;
}

bool CFtpCtrlSocket::SendUser(const std::string& name) { return SendWithArgument("user", name); }
// The logs are seen by others and kept: the password never reaches them.
bool CFtpCtrlSocket::SendPass(const std::string& password) {
  if (!IsSafeArgument(password)) return false;
  SendCommandShownAs("pass " + password + "\r\n", "pass ****");
  return true;
}
void CFtpCtrlSocket::SendTypeImage() { SendCommand("type i\r\n"); }
bool CFtpCtrlSocket::SendPort(const std::string& text) { return SendWithArgument("port", text); }
bool CFtpCtrlSocket::SendEprt(const std::string& text) { return SendWithArgument("eprt", text); }
void CFtpCtrlSocket::SendEpsv() { SendCommand("epsv\r\n"); }
void CFtpCtrlSocket::SendPasv() { SendCommand("pasv\r\n"); }
void CFtpCtrlSocket::SendRest(std::int64_t offset) { SendCommand("rest " + std::to_string(offset) + "\r\n"); }
bool CFtpCtrlSocket::SendRetr(const std::string& path) { return SendWithArgument("retr", path); }
bool CFtpCtrlSocket::SendSize(const std::string& path) { return SendWithArgument("size", path); }
void CFtpCtrlSocket::SendAbor() { SendCommand("abor\r\n"); }
bool CFtpCtrlSocket::SendStor(const std::string& name) { return SendWithArgument("stor", name); }
bool CFtpCtrlSocket::SendCwd(const std::string& dir) { return SendWithArgument("cwd", dir); }
void CFtpCtrlSocket::SendPwd() { SendCommand("pwd\r\n"); }
void CFtpCtrlSocket::SendList() { SendCommand("list\r\n"); }
void CFtpCtrlSocket::SendNlst() { SendCommand("nlst\r\n"); }
void CFtpCtrlSocket::SendAuthTls() { SendCommand("auth tls\r\n"); }
void CFtpCtrlSocket::SendPbsz() { SendCommand("pbsz 0\r\n"); }
void CFtpCtrlSocket::SendProtPrivate() { SendCommand("prot p\r\n"); }

bool CFtpCtrlSocket::StartTlsSession(const std::string& serverName) {
  m_incomingLines.clear();
  m_strPartial.clear();
  m_bReplyStarted = false;
  m_bConnected = false;
  m_bConnectFailed = false;
  m_nConnectError = 0;
  return StartTls(serverName);
}

void CFtpCtrlSocket::AppendText(const char* text, std::size_t length) {
  std::size_t pos = 0;
  while (pos < length && !m_bLineTooLong) {
    std::size_t end = pos;
    while (end < length && !IsLineEnd(text[end])) ++end;
    m_strPartial.append(text + pos, end - pos);
    if (m_strPartial.size() > kMaxReplyTextBytes) {
      m_bLineTooLong = true;
      m_strPartial.clear();
      return;
    }
    if (end == length) return;  // the fragment waits for the next block
    // A CR ending one block and its LF starting the next would make an empty
    // line, which would pass for the first line of the next reply.
    if (!m_strPartial.empty()) m_incomingLines.push_back(std::move(m_strPartial));
    m_strPartial.clear();
    pos = end;
    while (pos < length && IsLineEnd(text[pos])) ++pos;
  }
}

void CFtpCtrlSocket::OnConnect(int errorCode) {
  m_nConnectError = errorCode;
  if (errorCode == 0)
    m_bConnected = true;
  else
    m_bConnectFailed = true;
}

void CFtpCtrlSocket::OnAccept(int errorCode) {
  if (errorCode == 0)
    m_bAcceptReady = true;
  else
    m_bAcceptFailed = true;
}

void CFtpCtrlSocket::OnClose(int) {
  m_bConnected = false;
  if (m_onClosed) m_onClosed();
}

void CFtpCtrlSocket::OnReceive(int errorCode) {
  char block[kReceiveBlock];
  int received;
  do {
    received = Receive(block, kReceiveBlock);
    if (received > 0) AppendText(block, static_cast<std::size_t>(received));
  } while (received == kReceiveBlock && !m_bLineTooLong);
  // Nothing more is read from a peer that sends lines without end.
  if (m_bLineTooLong) {
    Close();
    m_bConnected = false;
  }
}
