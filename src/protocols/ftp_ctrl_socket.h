#pragma once
// The FTP control connection: splits the received bytes into lines, finds
// where a reply ends and yields its code, sends command lines, and copies every
// reply and command line to up to two log targets. It never waits: ReadReply
// answers at once and the client polls it. The client's PORT listening socket
// is one of these too (accept notification and Disconnect only).
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/asyncsocket.h"

class CLogTarget;

// true when `argument` may be sent inside a command or request line: it holds
// no CR, LF or NUL that could end the line early and smuggle in another one.
bool IsSafeArgument(const std::string& argument);

class CFtpCtrlSocket : public CAsyncSocket {
 public:
  CFtpCtrlSocket() = default;

  // The code of a complete reply, or -1 while none is complete.
  int ReadReply();
  // Lines have come in that ReadReply has not taken yet.
  bool HasCompleteLine() const { return !m_incomingLines.empty(); }
  // Logs the line (without its line end), then sends it with one send.
  void SendCommand(const std::string& line);
  std::string GetReplyText() const { return m_strReply; }
  // Shuts down the sending side, closes the socket and clears the flags and
  // every line not yet read: a new connection never reads an old reply.
  void Disconnect();
  // Called when the peer closes the connection (after its last lines were
  // taken in), whether or not anyone is waiting for a reply.
  void SetClosedHandler(std::function<void()> handler) { m_onClosed = std::move(handler); }
  // The peer sent a line longer than kMaxReplyTextBytes (reply_limits.h):
  // the line was dropped and the connection closed.
  bool ReplyLineTooLong() const { return m_bLineTooLong; }

  void SetLog(CLogTarget* log) { m_pLog = log; }
  void SetLog2(CLogTarget* log) { m_pLog2 = log; }
  CLogTarget* GetLog() const { return m_pLog; }
  CLogTarget* GetLog2() const { return m_pLog2; }
  // A status line of the client, to the second log target and then the first.
  void LogStatus(const std::string& text);

  // The command senders; exact bytes on the wire, e.g. "cwd /pub/\r\n". Those
  // taking an argument send nothing and return false when it is unsafe.
  bool SendUser(const std::string& name);
  bool SendPass(const std::string& password);
  void SendTypeImage();
  bool SendPort(const std::string& text);
  // Extended PORT, for IPv6: text as "|2|::1|5001|".
  bool SendEprt(const std::string& text);
  void SendEpsv();
  void SendPasv();
  void SendRest(std::int64_t offset);
  bool SendRetr(const std::string& path);
  bool SendSize(const std::string& path);
  void SendAbor();
  bool SendStor(const std::string& name);
  bool SendCwd(const std::string& dir);
  void SendPwd();
  void SendList();
  void SendNlst();
  // FTP over TLS: "auth tls", "pbsz 0", "prot p".
  void SendAuthTls();
  void SendPbsz();
  void SendProtPrivate();

  // Starts the TLS handshake on the connected control connection (after the
  // server's 234). Lines that came in clear text after that reply are
  // dropped: they could only have been slipped in ahead of the session.
  bool StartTlsSession(const std::string& serverName);

  // Splits received text into lines (any run of CR and LF ends a line). A
  // line that grows too long is dropped, and so is everything after it.
  void AppendText(const char* text, std::size_t length);

  bool m_bAcceptFailed = false;
  bool m_bAcceptReady = false;
  bool m_bConnectFailed = false;
  bool m_bConnected = false;
  // The reason the connect notification gave (a socket or TLS_ERROR_* number).
  int m_nConnectError = 0;

 protected:
  void OnConnect(int errorCode) override;
  void OnAccept(int errorCode) override;
  void OnClose(int errorCode) override;
  void OnReceive(int errorCode) override;

 private:
  bool SendWithArgument(const char* verb, const std::string& argument);
  // Sends `line` and logs `shown` in its place.
  void SendCommandShownAs(const std::string& line, const std::string& shown);
  void HandTakenLinesTo(CLogTarget* log);

  std::string m_strReply;
  CLogTarget* m_pLog = nullptr;
  CLogTarget* m_pLog2 = nullptr;
  std::deque<std::string> m_takenLines;
  std::deque<std::string> m_incomingLines;
  std::string m_strPartial;
  bool m_bReplyStarted = false;  // lines of an unfinished reply were taken
  bool m_bLineTooLong = false;
  std::function<void()> m_onClosed;
};
