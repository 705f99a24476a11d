/*
 * Implements both ends of the handover. The client connects to the socket named for a list file,
 * writes the URLs and an empty line, and waits for "OK\n", all under one overall deadline. The
 * server keeps each connection's bytes in a property of its socket until the terminator arrives.
 * It then emits the URLs, answers and disconnects.
 */
#include "shell/window_handover.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>

#include "engine/list_file_lock.h"
#include "platform/private_temp.h"

namespace {

// The terminator. Sent after the last URL's own newline it makes the empty line; sent alone it is
// a message with no URLs.
constexpr char kEnd[] = "\n";
constexpr char kAnswer[] = "OK\n";

}  // namespace

QString HandoverSocketName(const QString& listPath) {
  const CPrivateTempDir& folder = CPrivateTempDir::ForProgram();
  std::string error;
  if (!folder.EnsureFolder(error)) return QString();
  // The key is taken from the canonical path, so different spellings of one file lead to the same
  // socket name.
  return QString::fromStdString(folder.Path()) + QStringLiteral("/window-") +
         QString::fromStdString(ListFileKeyOf(CanonicalListPath(listPath.toStdString()))) + QStringLiteral(".sock");
}

bool HandOverToRunningWindow(const QString& listPath, const QStringList& urls, int timeoutMs) {
  const QString name = HandoverSocketName(listPath);
  if (name.isEmpty()) return false;
  // One deadline is shared by connecting, writing and reading, so the whole exchange fits within
  // timeoutMs.
  const QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  QByteArray message;
  // Each URL is followed by a newline; with no URLs the message is only kEnd.
  for (const QString& url : urls) message += url.toUtf8() + '\n';
  socket.write(message + kEnd);
  if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  QByteArray answer;
  // Reads until the answer ends in a newline or the deadline passes; anything other than exactly
  // "OK\n" counts as no answer.
  while (!answer.endsWith('\n') && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
    answer += socket.readAll();
  return answer == kAnswer;
}

CWindowHandover::CWindowHandover(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
  // UserAccessOption limits connections to the user running the server.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, &CWindowHandover::OnNewConnection);
}

bool CWindowHandover::Listen(const QString& listPath) {
  const QString name = HandoverSocketName(listPath);
  if (name.isEmpty()) return false;
  // Only the lock's holder gets here: a socket already there is a killed
  // window's.
  QLocalServer::removeServer(name);
  return m_server->listen(name);
}

void CWindowHandover::OnNewConnection() {
  // Takes every pending connection; each socket deletes itself once it disconnects.
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
  }
}

// The URLs arrive once the empty line that ends them is in; a sender that
// never ends its list is dropped with the connection.
void CWindowHandover::OnReadyRead(QLocalSocket* socket) {
  constexpr qint64 kMaxMessage = 16 * 1024 * 1024;
  // The bytes received so far are stored on the socket itself, so this object needs no map, and
  // each buffer goes away with its connection.
  QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
  // A message that grows past 16 MiB without its terminator aborts the connection.
  if (pending.size() > kMaxMessage) {
    socket->abort();
    return;
  }
  socket->setProperty("pending", pending);
  // A lone "\n" is the empty handover; otherwise the message is complete once the last URL's
  // newline is followed by the empty line.
  if (!(pending == kEnd || pending.endsWith("\n\n"))) return;
  // SkipEmptyParts drops the terminator's empty line, so "a\nb\n\n" gives two URLs and "\n" gives
  // none.
  QStringList urls = QString::fromUtf8(pending).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  emit urlsHandedOver(urls);
  socket->write(kAnswer);
  socket->disconnectFromServer();
}
