// The asynchronous socket against real loopback peers: the order and the
// number of its notifications, its errors, the hand-over of a connection
// from one thread to another, IPv6, and TLS (against nginx, and a scripted
// TLS peer for the ways a session can end).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/asyncsocket.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "support/certificates.h"
#include "support/servers.h"

namespace {

// Upper bound in milliseconds for each wait in these tests: PumpUntil's limit, WaitFor's default,
// CountToEnd's silence limit, and (tripled) the waits for the helper threads.
constexpr int kWaitMs = 5000;

// Pumps the calling thread until `done`, at most kWaitMs.
bool PumpUntil(const std::function<bool()>& done) {
  PumpFor(kWaitMs, done);
  // done() is asked once more after pumping, so the result is the condition itself and does not
  // depend on why PumpFor returned.
  return done();
}

// Keeps pumping for a while, so that a notification that should not come has
// every chance to show up.
void PumpAWhile() { PumpFor(300); }

// A plain blocking descriptor of the test's own, closed when it goes.
class Fd {
 public:
  // -1 means no descriptor; valid() and Close() both test for it.
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Close(); }
  // The source gives up its descriptor, so exactly one Fd closes it.
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    // The current descriptor is closed first, so after the swap `other` holds -1 and does not
    // close anything later.
    Close();
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Setting -1 makes a second Close, or the destructor after Close, do nothing, instead of
    // closing a descriptor number that may have been reused meanwhile.
    m_fd = -1;
  }
  // Closing with a zero linger sends a reset instead of a normal close.
  void Reset() {
    // Lingering on with a timeout of zero seconds is the setting that turns the close into a
    // reset.
    linger abortive{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
  }

 private:
  int m_fd;
};

// True only if poll reports the descriptor ready within the time; a timeout (0) or an error (-1)
// both give false. Poll also reports a hang-up or an error condition, so "ready" can mean the peer
// is gone.
bool WaitFor(int fd, short events, int milliseconds = kWaitMs) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, milliseconds) > 0;
}

// Port 0 asks the kernel for any free port; the cast keeps only the low 16 bits.
sockaddr_in Loopback(unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Reads back the port the kernel chose for fd, converted to host order.
unsigned LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A blocking listener on a free loopback port.
struct Listener {
  // Binding to port 0 lets the kernel pick the port, which LocalPort then reads, so parallel runs
  // do not collide; the backlog holds 5 waiting connections.
  Listener() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = Loopback(0);
    bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(fd.get(), 5);
    port = LocalPort(fd.get());
  }
  Fd Accept() {
    // Polls first, so Accept gives an invalid Fd after kWaitMs instead of blocking the test
    // forever.
    if (!WaitFor(fd.get(), POLLIN)) return Fd();
    return Fd(accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  Fd fd;
  unsigned port = 0;
};

// A port on which nothing listens (it was bound a moment ago, then released).
unsigned ClosedPort() {
  Listener probe;
  return probe.port;
}

Fd ConnectBlocking(unsigned port) {
  // On a failed connect the local Fd closes the socket, and the caller gets an invalid Fd.
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return fd;
}

bool WriteAll(const Fd& fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // Send may take only part of the data, hence the loop; MSG_NOSIGNAL makes a send to a closed
    // peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = send(fd.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    // A result of 0 is also treated as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadExactly(const Fd& fd, size_t length) {
  std::string data;
  char buffer[4096];
  // Returns fewer than `length` bytes if the peer closes, fails, or is silent for kWaitMs.
  while (data.size() < length && WaitFor(fd.get(), POLLIN)) {
    // At most the missing count is asked for, so no byte beyond `length` is consumed.
    const ssize_t n = recv(fd.get(), buffer, std::min(sizeof buffer, length - data.size()), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Bytes until the peer's close (or a silence of kWaitMs).
size_t CountToEnd(const Fd& fd) {
  size_t total = 0;
  char buffer[65536];
  // Each wait restarts the kWaitMs budget, so a peer that keeps sending keeps this loop going.
  while (WaitFor(fd.get(), POLLIN)) {
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

std::string Pattern(size_t length) {
  std::string data(length, '\0');
  // The i/251 term shifts the letter sequence every 251 bytes, so the data does not simply repeat
  // every 26 bytes: i=0 gives 'a', i=1 gives 'h', i=251 gives (1757+1)%26=16, 'q'. A lost or
  // duplicated block then shows up in the comparison.
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

// Records every notification; what OnReceive does with the data is chosen by
// the test, as engine handlers differ in that.
class RecordingSocket : public CAsyncSocket {
 public:
  // Everything drains until Receive stops returning data; OneSmallBlock takes one block of at most
  // 100 bytes per notification; Nothing leaves the data pending.
  enum class Reading { Everything, OneSmallBlock, Nothing };

  Reading reading = Reading::Everything;
  std::function<void(RecordingSocket&)> onReceive;  // replaces `reading` when set

  // Each counter is raised by one notification.
  int receives = 0, sends = 0, connects = 0, accepts = 0, closes = 0;
  // -1 until the first OnConnect or OnClose stores its code.
  int connectError = -1, closeError = -1;
  std::string data;
  // The size of `data` when OnClose arrived; tests compare it with the total to show that the
  // close came after the last byte.
  size_t bytesAtClose = 0;
  // The thread on which the latest OnReceive ran.
  unsigned long receiveThread = 0;

  // Receives what is pending now; the result of the last Receive.
  int ReadPending(int blockSize = 4096) {
    // blockSize must not exceed this buffer.
    char buffer[4096];
    int n;
    do {
      // The tests rely on Receive returning a positive count for data, 0 at the end of the stream,
      // and SOCKET_ERROR when nothing is pending.
      n = Receive(buffer, blockSize);
      if (n > 0) data.append(buffer, static_cast<size_t>(n));
    } while (n > 0 && reading == Reading::Everything);
    return n;
  }

 protected:
  // The error code is not used here; only OnConnect and OnClose record theirs.
  void OnReceive(int errorCode) override {
    ++receives;
    receiveThread = CurrentThreadId();
    if (onReceive) {
      onReceive(*this);
    } else if (reading == Reading::Everything) {
      ReadPending();
    } else if (reading == Reading::OneSmallBlock) {
      ReadPending(100);
    }
  }
  void OnSend(int errorCode) override { ++sends; }
  void OnConnect(int errorCode) override {
    ++connects;
    connectError = errorCode;
  }
  void OnAccept(int errorCode) override { ++accepts; }
  void OnClose(int errorCode) override {
    ++closes;
    closeError = errorCode;
    // Taken at the moment of the close, since `data` can still grow afterwards.
    bytesAtClose = data.size();
  }
};

// A client socket connected to a blocking peer, with the notifications of the
// connection itself (OnConnect, the first OnSend) already delivered.
struct Connection {
  // Members are built in declaration order, so the listener and its port exist before this body
  // runs. Connect must fail with WSAEWOULDBLOCK because the socket is non-blocking; Accept then
  // takes the peer end while the client has not yet been pumped.
  Connection() {
    EXPECT_TRUE(client.Create());
    EXPECT_FALSE(client.Connect("127.0.0.1", listener.port));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
    peer = listener.Accept();
    EXPECT_TRUE(peer.valid());
    // A newly connected socket is writable, so the tests count on one OnSend arriving along with
    // OnConnect.
    EXPECT_TRUE(PumpUntil([&] { return client.connects == 1 && client.sends == 1; }));
    EXPECT_EQ(client.connectError, 0);
  }
  Listener listener;
  RecordingSocket client;
  Fd peer;
};

// ---------------------------------------------------------------------------

struct CloseCase {
  const char* name;
  RecordingSocket::Reading reading;
  size_t length;
};

class AsyncSocketCloseOrder : public testing::TestWithParam<CloseCase> {};

// The peer writes and closes on its own thread, so the data and the end of the stream arrive while
// the client is being pumped.
TEST_P(AsyncSocketCloseOrder, OffersAllDataBeforeOneCloseNotification) {
  Connection connection;
  RecordingSocket& client = connection.client;
  client.reading = GetParam().reading;
  const std::string sent = Pattern(GetParam().length);
  // Writing 1 MiB can fill the socket buffers and block until the client reads, which happens only
  // while the main thread pumps.
  std::thread peer([&] {
    WriteAll(connection.peer, sent);
    connection.peer.Close();
  });

  const bool closed = PumpUntil([&] { return client.closes > 0; });
  // Joined before the ASSERT, so an early return never destroys a thread that can still be joined,
  // which would call std::terminate.
  peer.join();
  ASSERT_TRUE(closed) << "received " << client.data.size() << " of " << sent.size();
  EXPECT_EQ(client.closeError, 0);
  // bytesAtClose equal to the full length proves that OnClose came only after every byte was read.
  EXPECT_EQ(client.bytesAtClose, sent.size());
  EXPECT_TRUE(client.data == sent);

  // Pumping longer shows that no second OnClose follows, and Receive afterwards gives 0, as recv
  // does at the end of a stream.
  PumpAWhile();
  EXPECT_EQ(client.closes, 1);
  char byte;
  EXPECT_EQ(client.Receive(&byte, 1), 0);
}

// 1 << 20 is 1048576 bytes drained each time; 50000 bytes in blocks of 100 need at least 500
// OnReceive calls; 0 bytes checks a close with no data at all.
INSTANTIATE_TEST_SUITE_P(
    Readers, AsyncSocketCloseOrder,
    testing::Values(CloseCase{"DrainsEachTime", RecordingSocket::Reading::Everything, 1 << 20},
                    CloseCase{"ReadsSmallBlocks", RecordingSocket::Reading::OneSmallBlock, 50000},
                    CloseCase{"NothingSent", RecordingSocket::Reading::Everything, 0}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST(AsyncSocket, HandlerThatDoesNotReadIsNotifiedOnceAndDelaysTheClose) {
  Connection connection;
  RecordingSocket& client = connection.client;
  client.reading = RecordingSocket::Reading::Nothing;
  // The peer sends ten bytes and closes at once, so data and end of stream are both pending.
  ASSERT_TRUE(WriteAll(connection.peer, "0123456789"));
  connection.peer.Close();

  ASSERT_TRUE(PumpUntil([&] { return client.receives > 0; }));
  PumpAWhile();
  EXPECT_EQ(client.receives, 1) << "pending data must not repeat the notification until a Receive";
  EXPECT_EQ(client.closes, 0) << "the close waits for the data to be read";

  char buffer[16];
  // Reading 4 of the 10 bytes leaves 6 pending.
  ASSERT_EQ(client.Receive(buffer, 4), 4);
  ASSERT_TRUE(PumpUntil([&] { return client.receives == 2; })) << "a Receive re-enables it";
  EXPECT_EQ(client.closes, 0);

  // Only after the last 6 bytes are taken may the close be reported.
  ASSERT_EQ(client.Receive(buffer, sizeof buffer), 6);
  ASSERT_TRUE(PumpUntil([&] { return client.closes > 0; }));
  PumpAWhile();
  EXPECT_EQ(client.closes, 1);
  // The close brings no third OnReceive.
  EXPECT_EQ(client.receives, 2);
}

TEST(AsyncSocket, ReceiveWithNothingPendingWouldBlock) {
  Connection connection;
  char byte;
  // Cleared first, so the WSAEWOULDBLOCK seen afterwards must have come from Receive itself.
  CAsyncSocket::SetLastError(0);
  EXPECT_EQ(connection.client.Receive(&byte, 1), SOCKET_ERROR);
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
}

TEST(AsyncSocket, ResetGivesCloseWithConnResetAndSendsFailWithoutSignal) {
  Connection connection;
  RecordingSocket& client = connection.client;
  // The peer's reset must reach the client as OnClose with WSAECONNRESET, not as a normal end.
  connection.peer.Reset();

  ASSERT_TRUE(PumpUntil([&] { return client.closes > 0; }));
  EXPECT_EQ(client.closeError, WSAECONNRESET);

  // The first send reports the reset, later ones hit a dead connection
  // (EPIPE underneath, which would raise SIGPIPE without care).
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(client.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNRESET) << "attempt " << attempt;
  }
  // The failed sends add no second OnClose.
  PumpAWhile();
  EXPECT_EQ(client.closes, 1);
}

TEST(AsyncSocket, SendThatWouldBlockIsFollowedBySendNotification) {
  Connection connection;
  RecordingSocket& client = connection.client;
  // With nothing sent yet, the connection's own OnSend is the only one.
  PumpAWhile();
  EXPECT_EQ(client.sends, 1) << "without a blocked send there is no further send notification";

  const int smallBuffer = 8192;
  // A small send buffer makes the socket fill after few sends.
  EXPECT_TRUE(client.SetSockOpt(SO_SNDBUF, &smallBuffer, sizeof smallBuffer));
  const std::string block(65536, 'z');
  size_t accepted = 0;
  int result = 0;
  // At most 4096 sends of 64 KiB, 256 MiB in all, bound the loop if the socket never fills; a
  // partial send is still counted in `accepted`.
  for (int i = 0; i < 4096 && result != SOCKET_ERROR; ++i) {
    result = client.Send(block.data(), static_cast<int>(block.size()));
    if (result > 0) accepted += static_cast<size_t>(result);
  }
  ASSERT_EQ(result, SOCKET_ERROR) << "the socket never filled up";
  ASSERT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);

  size_t drained = 0;
  // The peer reads until the client's shutdown; as it frees space the blocked socket must report
  // OnSend again.
  std::thread peer([&] { drained = CountToEnd(connection.peer); });
  EXPECT_TRUE(PumpUntil([&] { return client.sends == 2; }));

  // The shutdown ends the peer's CountToEnd, so the join follows it; drained equal to accepted
  // shows that every byte Send took was delivered.
  EXPECT_TRUE(client.ShutDown(SD_SEND));
  peer.join();
  EXPECT_EQ(drained, accepted);
  EXPECT_EQ(client.Send("x", 1), SOCKET_ERROR);
  // After SD_SEND, Send fails with WSAESHUTDOWN rather than would-block.
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAESHUTDOWN);
}

TEST(AsyncSocket, AcceptIsNotifiedWhileConnectionsWaitAndReenabledByAccept) {
  RecordingSocket listener;
  ASSERT_TRUE(listener.Create());
  // Without an address given to Create the listener is on all addresses, which GetSockName reports
  // as 0.0.0.0.
  ASSERT_TRUE(listener.Listen());
  std::string address;
  unsigned port = 0;
  ASSERT_TRUE(listener.GetSockName(address, port));
  EXPECT_EQ(address, "0.0.0.0");
  ASSERT_NE(port, 0u);

  RecordingSocket accepted;
  // With no connection waiting, Accept fails with WSAEWOULDBLOCK.
  EXPECT_FALSE(listener.Accept(accepted));
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);

  Fd first = ConnectBlocking(port);
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(PumpUntil([&] { return listener.accepts > 0; }));
  PumpAWhile();
  EXPECT_EQ(listener.accepts, 1) << "a waiting connection is announced once until Accept";

  ASSERT_TRUE(listener.Accept(accepted));
  std::string peerAddress;
  unsigned peerPort = 0;
  ASSERT_TRUE(accepted.GetPeerName(peerAddress, peerPort));
  EXPECT_EQ(peerAddress, "127.0.0.1");
  // The peer port equal to `first`'s local port shows that the accepted socket is that very
  // connection.
  EXPECT_EQ(peerPort, LocalPort(first.get()));
  // An accepted socket gets its first OnSend just as a connected client does.
  EXPECT_TRUE(PumpUntil([&] { return accepted.sends == 1; })) << "an accepted socket can send";
  ASSERT_EQ(accepted.Send("hello", 5), 5);
  EXPECT_EQ(ReadExactly(first, 5), "hello");

  RecordingSocket second;
  ASSERT_TRUE(second.Create());
  // From here both ends are CAsyncSockets pumped on this one thread; the would-block result of
  // Connect is expected and not checked.
  second.Connect("127.0.0.1", port);
  EXPECT_TRUE(PumpUntil([&] { return listener.accepts == 2; }));
  RecordingSocket secondAccepted;
  ASSERT_TRUE(listener.Accept(secondAccepted));
  // Waiting for the client's OnConnect makes sure the connection is complete before data goes
  // through it.
  ASSERT_TRUE(PumpUntil([&] { return second.connects == 1; }));
  ASSERT_EQ(secondAccepted.Send("between our own sockets", 23), 23);
  EXPECT_TRUE(PumpUntil([&] { return second.data == "between our own sockets"; }));
}

struct ConnectCase {
  const char* name;
  const char* host;
  bool listening;
  // 0 expects a successful connection.
  int expectedError;
};

class AsyncSocketConnect : public testing::TestWithParam<ConnectCase> {};

TEST_P(AsyncSocketConnect, ReportsTheOutcomeThroughOnConnect) {
  const ConnectCase& c = GetParam();
  Listener listener;
  // The refused case connects to a port that was just released, while the listener stays unused.
  const unsigned port = c.listening ? listener.port : ClosedPort();
  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  EXPECT_FALSE(client.Connect(c.host, port));
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(PumpUntil([&] { return client.connects > 0; }));
  EXPECT_EQ(client.connectError, c.expectedError);
  PumpAWhile();
  EXPECT_EQ(client.connects, 1);
  // Only a successful connect brings OnSend; a failed one brings neither OnSend nor OnClose.
  EXPECT_EQ(client.sends, c.expectedError == 0 ? 1 : 0);
  EXPECT_EQ(client.closes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AsyncSocketConnect,
    testing::Values(ConnectCase{"NumericAddress", "127.0.0.1", true, 0},
                    ConnectCase{"HostName", "localhost", true, 0},
                    ConnectCase{"ClosedPort", "127.0.0.1", false, WSAECONNREFUSED}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST(AsyncSocket, DetachedConnectionContinuesOnAnotherThread) {
  Listener listener;
  // Atomic because the first thread writes it while the main and second threads read it.
  std::atomic<SOCKET> handed{INVALID_SOCKET};
  std::atomic<unsigned long> secondThread{0}, receivedOn{0};

  // Each thread's body returns 1 only if every step succeeded, so GetExitCode tells the main
  // thread which side failed.
  CThread first([&] {
    RecordingSocket socket;
    if (!socket.Create()) return 0;
    socket.Connect("127.0.0.1", listener.port);
    if (!PumpUntil([&] { return socket.connects == 1; }) || socket.connectError != 0) return 0;
    if (socket.Send("from first", 10) != 10) return 0;
    if (!PumpUntil([&] { return socket.data == "to first"; })) return 0;
    // Detach hands out the descriptor; the connection stays open after `socket` is destroyed,
    // which the second thread relies on.
    handed = socket.Detach();
    return 1;
  });
  CThread second([&] {
    secondThread = CurrentThreadId();
    RecordingSocket socket;
    if (!socket.Attach(handed)) return 0;
    if (!PumpUntil([&] { return socket.data == "while detached"; })) return 0;
    receivedOn = socket.receiveThread;
    if (socket.Send("from second", 11) != 11) return 0;
    return PumpUntil([&] { return socket.closes == 1; }) ? 1 : 0;
  });

  first.Resume();
  // The main thread plays the peer with blocking calls while the first thread pumps.
  Fd peer = listener.Accept();
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(ReadExactly(peer, 10), "from first");
  ASSERT_TRUE(WriteAll(peer, "to first"));
  // Three times kWaitMs covers the first thread's two PumpUntil waits.
  ASSERT_TRUE(first.Wait(3 * kWaitMs));
  ASSERT_EQ(first.GetExitCode(), 1);
  ASSERT_NE(handed, INVALID_SOCKET);

  // The reply reaches the descriptor while no thread watches it.
  ASSERT_TRUE(WriteAll(peer, "while detached"));
  // The data is already waiting before the second thread attaches, so Attach must notice pending
  // data without a new arrival.
  ASSERT_TRUE(WaitFor(handed, POLLIN));

  second.Resume();
  EXPECT_EQ(ReadExactly(peer, 11), "from second");
  // Closing the peer gives the second thread the OnClose it waits for.
  peer.Close();
  ASSERT_TRUE(second.Wait(3 * kWaitMs));
  EXPECT_EQ(second.GetExitCode(), 1);
  // OnReceive ran on the thread that attached, not on the one that detached.
  EXPECT_EQ(receivedOn, secondThread);
}

TEST(AsyncSocket, CloseDropsPendingNotificationsAndIsSafeTwice) {
  Connection connection;
  RecordingSocket& client = connection.client;
  ASSERT_TRUE(WriteAll(connection.peer, "unseen"));
  // Waits until the data really reached the client's descriptor, so a receive notification was due
  // when Close dropped it.
  ASSERT_TRUE(WaitFor(client.GetHandle(), POLLIN));
  connection.peer.Close();

  // Closing twice is expected to do nothing the second time.
  client.Close();
  client.Close();
  PumpAWhile();
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.receives, 0);
  EXPECT_EQ(client.closes, 0);
  char byte;
  EXPECT_EQ(client.Receive(&byte, 1), SOCKET_ERROR);
  // A closed socket reports WSAENOTSOCK, not would-block.
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAENOTSOCK);
}

TEST(AsyncSocket, HandlerMayCloseItsOwnSocket) {
  Connection connection;
  RecordingSocket& client = connection.client;
  // Closing inside OnReceive must end all further notifications, including the close the peer
  // sends.
  client.onReceive = [](RecordingSocket& socket) { socket.Close(); };
  ASSERT_TRUE(WriteAll(connection.peer, "bye"));
  connection.peer.Close();

  ASSERT_TRUE(PumpUntil([&] { return client.receives > 0; }));
  PumpAWhile();
  EXPECT_EQ(client.receives, 1);
  EXPECT_EQ(client.closes, 0);
}

TEST(AsyncSocket, HandlerMayDeleteItsOwnObject) {
  class SelfDeleting : public CAsyncSocket {
   public:
    explicit SelfDeleting(std::atomic<int>& closes) : m_closes(closes) {}

   protected:
    // The counter lives outside the object, so the test can still read it once the object has
    // deleted itself.
    void OnClose(int errorCode) override {
      ++m_closes;
      delete this;
    }

   private:
    std::atomic<int>& m_closes;
  };

  Listener listener;
  std::atomic<int> closes{0};
  // Allocated with new because OnClose deletes it; the test never deletes it.
  auto* client = new SelfDeleting(closes);
  ASSERT_TRUE(client->Create());
  client->Connect("127.0.0.1", listener.port);
  Fd peer = listener.Accept();
  ASSERT_TRUE(peer.valid());
  // The immediate close makes OnClose, and so the deletion, happen.
  peer.Close();

  EXPECT_TRUE(PumpUntil([&] { return closes > 0; }));
  PumpAWhile();
  // Exactly one close: the deleted object gets no further notification.
  EXPECT_EQ(closes, 1);
}

TEST(AsyncSocket, LastErrorBelongsToTheCallingThread) {
  // The value set here must stay visible only to this thread; the new thread starts at 0 and its
  // own setting does not leak back.
  CAsyncSocket::SetLastError(WSAECONNREFUSED);
  int seenByOther = -1;
  std::thread other([&] {
    seenByOther = CAsyncSocket::GetLastError();
    CAsyncSocket::SetLastError(WSAETIMEDOUT);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0);
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNREFUSED);
}

// ---------------------------------------------------------------------------
// IPv6

// A blocking listener on a free port of ::1.
struct Listener6 {
  // Like Listener, but on ::1; the zeroed address means port 0, which the kernel replaces with a
  // free one.
  Listener6() : fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(fd.get(), 5);
    socklen_t length = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin6_port);
  }
  Fd fd;
  unsigned port = 0;
};

TEST(AsyncSocketIPv6, ConnectsToTheLiteralWithOrWithoutBrackets) {
  // The address is accepted with and without brackets.
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    Listener6 listener;
    RecordingSocket client;
    ASSERT_TRUE(client.Create());  // an IPv4 socket until the address is known
    EXPECT_FALSE(client.Connect(host, listener.port));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return client.connects > 0 && client.sends > 0; }));
    EXPECT_EQ(client.connectError, 0);
    std::string peer;
    unsigned port = 0;
    ASSERT_TRUE(client.GetPeerName(peer, port));
    // GetPeerName reports the address without brackets.
    EXPECT_EQ(peer, "::1");
    EXPECT_EQ(port, listener.port);
  }
  RecordingSocket refused;
  ASSERT_TRUE(refused.Create());
  // The temporary listener is destroyed at the end of the statement, so nothing listens on that
  // port.
  const unsigned closedPort = Listener6().port;  // released at once
  EXPECT_FALSE(refused.Connect("[::1]", closedPort));
  ASSERT_TRUE(PumpUntil([&] { return refused.connects > 0; }));
  EXPECT_EQ(refused.connectError, WSAECONNREFUSED);
}

TEST(AsyncSocketIPv6, ListensAndAcceptsOnTheAddressItWasCreatedOn) {
  RecordingSocket listening;
  // Created on ::1, the socket is an IPv6 one bound to that address.
  ASSERT_TRUE(listening.Create(0, "::1"));
  ASSERT_TRUE(listening.Listen());
  std::string address;
  unsigned port = 0;
  ASSERT_TRUE(listening.GetSockName(address, port));
  EXPECT_EQ(address, "::1");

  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  client.Connect("[::1]", port);
  // Waits for both the accept notification and the client's connect before Accept.
  ASSERT_TRUE(PumpUntil([&] { return listening.accepts > 0 && client.connects > 0; }));
  RecordingSocket accepted;
  ASSERT_TRUE(listening.Accept(accepted));
  std::string peer;
  unsigned peerPort = 0;
  ASSERT_TRUE(accepted.GetPeerName(peer, peerPort));
  EXPECT_EQ(peer, "::1");
  ASSERT_EQ(client.Send("six6", 4), 4);
  ASSERT_TRUE(PumpUntil([&] { return accepted.data.size() == 4; }));
  EXPECT_EQ(accepted.data, "six6");

  // A socket bound to an IPv6 address speaks no IPv4.
  RecordingSocket bound;
  ASSERT_TRUE(bound.Create(0, "::1"));
  // The wrong family is refused at once by Connect, not later through OnConnect.
  EXPECT_FALSE(bound.Connect("127.0.0.1", port));
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEAFNOSUPPORT);
}

// ---------------------------------------------------------------------------
// TLS

using ferrow::test::CertificateFiles;
using ferrow::test::HttpsOptions;
using ferrow::test::NginxServer;
using ferrow::test::ScriptedServer;
using ferrow::test::TestAuthority;

// A request that makes the server close the connection after its reply.
std::string GetAndClose(const std::string& path) {
  // "Connection: close" makes the server end the session after its reply, so each request ends in
  // OnClose.
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

struct TlsReadCase {
  const char* name;
  RecordingSocket::Reading reading;
};

class AsyncSocketTlsReading : public testing::TestWithParam<TlsReadCase> {};

// The session holds received records that the socket no longer shows as
// readable: they are offered all the same, and the close only after them.
TEST_P(AsyncSocketTlsReading, OffersEveryByteThenOneCloseAsOnAPlainConnection) {
  NginxServer server(HttpsOptions(TestAuthority::Get().Issue("IP:127.0.0.1")));
  ASSERT_TRUE(server.Started());
  // 3145745 bytes of the pattern, large enough to span many TLS records.
  const std::string body = Pattern(3 * 1024 * 1024 + 17);
  server.WriteFile("big.bin", body);

  RecordingSocket client;
  client.reading = GetParam().reading;
  ASSERT_TRUE(client.Create());
  // Set before Connect, so the handshake follows the TCP connect and OnConnect reports the whole
  // outcome.
  client.EnableTls("127.0.0.1");
  EXPECT_FALSE(client.Connect("127.0.0.1", server.Port()));
  EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return client.connects > 0 && client.sends > 0; }));
  ASSERT_EQ(client.connectError, 0) << client.GetTlsError();
  // Exactly one OnSend after the handshake.
  EXPECT_EQ(client.sends, 1);

  const std::string request = GetAndClose("/big.bin");
  ASSERT_EQ(client.Send(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  ASSERT_TRUE(PumpUntil([&] { return client.closes > 0; })) << "received " << client.data.size();
  EXPECT_EQ(client.closeError, 0);  // nginx ends the session properly
  EXPECT_EQ(client.bytesAtClose, client.data.size());
  // The reply holds the headers and then the body, so it must be longer than the body alone.
  ASSERT_GT(client.data.size(), body.size());
  // The body must be the final bytes of what was received.
  EXPECT_TRUE(client.data.compare(client.data.size() - body.size(), body.size(), body) == 0);
  // rfind starting at 0 matches only at the front: the reply begins with the status line.
  EXPECT_EQ(client.data.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  PumpAWhile();
  EXPECT_EQ(client.closes, 1);
  char byte;
  // After the end, Receive gives 0, as on a plain connection.
  EXPECT_EQ(client.Receive(&byte, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, AsyncSocketTlsReading,
                         testing::Values(TlsReadCase{"DrainsEachTime", RecordingSocket::Reading::Everything},
                                         TlsReadCase{"ReadsSmallBlocks", RecordingSocket::Reading::OneSmallBlock}),
                         [](const testing::TestParamInfo<TlsReadCase>& info) { return std::string(info.param.name); });

TEST(AsyncSocketTls, RefusesACertificateThatIsNotTrustedOrNotForTheServer) {
  const TestAuthority& authority = TestAuthority::Get();
  // Each case pairs a certificate, the name the client checks, and text that must appear in
  // GetTlsError.
  const struct {
    const char* name;
    CertificateFiles files;
    const char* serverName;
    const char* reason;
  } cases[] = {
      {"self-signed", authority.SelfSigned("IP:127.0.0.1"), "127.0.0.1", "self-signed certificate"},
      {"for another address", authority.Issue("IP:127.0.0.2"), "127.0.0.1", "IP address mismatch"},
      {"for another name", authority.Issue("DNS:other.invalid"), "localhost", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NginxServer server(HttpsOptions(c.files));
    ASSERT_TRUE(server.Started());
    RecordingSocket client;
    ASSERT_TRUE(client.Create());
    client.EnableTls(c.serverName);
    // The third case connects by name, so the check is against a host name, not an IP address.
    client.Connect(c.serverName, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return client.connects > 0; }));
    // A rejected certificate is reported only through OnConnect; no OnSend or OnReceive follows,
    // and Send fails.
    EXPECT_EQ(client.connectError, TLS_ERROR_CERTIFICATE);
    EXPECT_NE(client.GetTlsError().find(c.reason), std::string::npos) << client.GetTlsError();
    PumpAWhile();
    EXPECT_EQ(client.sends, 0);
    EXPECT_EQ(client.receives, 0);
    const std::string request = GetAndClose("/");
    EXPECT_EQ(client.Send(request.data(), static_cast<int>(request.size())), SOCKET_ERROR);
  }
}

TEST(AsyncSocketTls, AHandshakeWithAPlainServerFails) {
  // An nginx without HTTPS options, so the TLS hello gets no TLS answer.
  NginxServer plain;
  ASSERT_TRUE(plain.Started());
  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  client.EnableTls("127.0.0.1");
  client.Connect("127.0.0.1", plain.Port());
  ASSERT_TRUE(PumpUntil([&] { return client.connects > 0; }));
  EXPECT_EQ(client.connectError, TLS_ERROR_HANDSHAKE);
  EXPECT_FALSE(client.GetTlsError().empty());
}

// A server that takes the client's hello and closes: the connection fails
// as a handshake (it never counts as a connection that ended), and says so.
TEST(AsyncSocketTls, AServerThatClosesDuringTheHandshakeFailsIt) {
  // The script waits a moment, then closes the connection without answering the hello.
  ScriptedServer peer(ScriptedServer::Script().Sleep(0.3).Close());
  ASSERT_TRUE(peer.Started());
  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  client.EnableTls("127.0.0.1");
  client.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(PumpUntil([&] { return client.connects > 0; }));
  EXPECT_EQ(client.connectError, TLS_ERROR_HANDSHAKE);
  EXPECT_NE(client.GetTlsError().find("closed the connection during the TLS handshake"), std::string::npos)
      << client.GetTlsError();
  PumpAWhile();
  EXPECT_EQ(client.sends, 0);
  // The failure reaches the handler only through OnConnect, never as OnClose.
  EXPECT_EQ(client.closes, 0);
}

// A session cut short by a bare close is told from one that ended properly,
// after all data was offered either way.
TEST(AsyncSocketTls, CloseTellsAProperEndFromACutOne) {
  // One certificate serves both rounds.
  const CertificateFiles files = TestAuthority::Get().Issue("IP:127.0.0.1");
  using Script = ScriptedServer::Script;
  for (const bool proper : {true, false}) {
    SCOPED_TRACE(proper ? "ended" : "cut");
    Script script;
    script.ReadLine().Send("last words");
    // A proper end is ended by the TLS session itself; a cut one by closing the TCP connection
    // bare.
    proper ? script.EndTls() : script.Close();
    ScriptedServer peer(script, files.certificate, files.key);
    ASSERT_TRUE(peer.Started());
    RecordingSocket client;
    ASSERT_TRUE(client.Create());
    client.EnableTls("127.0.0.1");
    client.Connect("127.0.0.1", peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return client.connects > 0 && client.sends > 0; }));
    ASSERT_EQ(client.connectError, 0) << client.GetTlsError();
    client.Send("hello\r\n", 7);
    ASSERT_TRUE(PumpUntil([&] { return client.closes > 0; }));
    // In both cases all data arrives before the close.
    EXPECT_EQ(client.data, "last words");
    EXPECT_EQ(client.closeError, proper ? 0 : TLS_ERROR_TRUNCATED);
    client.Close();  // our end of the session, which the peer waits for
    // On failure, the peer's recorded events are printed.
    EXPECT_TRUE(peer.WaitFinished()) << peer.Events();
  }
}

}  // namespace

