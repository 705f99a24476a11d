#pragma once
// One window per queue. The window that holds a list file listens on a local
// socket named for that file (in the program's private runtime folder); a
// second `ferrow` on the same file hands its URLs over and ends, instead of
// opening a window that could not save them.
//
// The exchange: the URLs, one per line, then an empty line; the window
// queues them, raises itself and answers "OK".
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// The socket's name for a list file: the same for every path that reaches the
// file (relative, through links). Empty when the private folder is unusable.
QString HandoverSocketName(const QString& listPath);

// Hands `urls` (possibly none: then the window is only raised) to the window
// holding `listPath`. false when no window answers within `timeoutMs`.
bool HandOverToRunningWindow(const QString& listPath, const QStringList& urls, int timeoutMs);

class CWindowHandover : public QObject {
  Q_OBJECT

 public:
  explicit CWindowHandover(QObject* parent = nullptr);
  // Starts listening for `listPath`, replacing a socket a killed window left.
  // Call only while holding the list file's lock. false when it cannot listen.
  bool Listen(const QString& listPath);

 signals:
  // A second `ferrow` handed these URLs over (empty: it only asks to be seen).
  void urlsHandedOver(const QStringList& urls);

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  QLocalServer* m_server;
};
