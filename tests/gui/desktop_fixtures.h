// What the notification tests put around the window: a D-Bus session bus of
// their own, a notification service on it that records what it is told, and
// an xdg-open first on PATH that records what it is asked to open.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

namespace ferrow::guitest {

// A dbus-daemon of the test, made the process's session bus. Start it before
// anything in the process connects to a session bus: Qt keeps the first.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  bool Started() const { return !m_address.isEmpty(); }
  QString Address() const { return m_address; }

 private:
  QProcess m_daemon;
  QString m_address;
};

// org.freedesktop.Notifications on the session bus, on a connection of its
// own: the window reaches it through the bus daemon as it reaches a real one.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Note {
    uint id;
    QString app, summary, body;
    QStringList actions;
  };
  NotificationServer();
  ~NotificationServer() override;
  bool Registered() const { return m_bRegistered; }
  const QList<Note>& Notes() const { return m_notes; }
  // As the service tells its listeners that the user chose `key` on the
  // notification `id`.
  void InvokeAction(uint id, const QString& key);

 public slots:
  uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout);
  QStringList GetCapabilities();
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 private:
  QDBusConnection m_connection;
  bool m_bRegistered = false;
  QList<Note> m_notes;
  uint m_nNextId = 1;
};

// A status-notifier tray on the session bus (org.kde.StatusNotifierWatcher),
// as the trays of KDE and others offer it: Qt then shows tray icons through
// it, and their balloons as notifications of the notification service. It
// answers on a thread of its own: Qt asks it and waits for the answer.
class TrayWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

 public:
  TrayWatcher();
  ~TrayWatcher() override;
  bool Registered() const { return m_bRegistered; }
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }
  QStringList RegisteredStatusNotifierItems() const { return m_items; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service);
  void RegisterStatusNotifierHost(const QString& service);

 private:
  QThread m_thread;
  QDBusConnection m_connection;
  bool m_bRegistered = false;
  QStringList m_items;
};

// An xdg-open of the test, first on PATH from now on, that notes each
// argument it gets as a line of a file.
class FileManagerStub {
 public:
  FileManagerStub();
  // The local paths asked for, in order.
  QStringList Opened() const;

 private:
  QTemporaryDir m_dir;
};

// The bus, the notification service and the file manager of a test class,
// made in its initTestCase before any window: Qt connects to the session bus
// once. Started() says whether all of them work.
struct DesktopFixture {
  SessionBus bus;
  NotificationServer server;
  FileManagerStub files;
  bool Started() const { return bus.Started() && server.Registered(); }
};

}  // namespace ferrow::guitest
