/*
 * Fakes of desktop services for GUI tests. SessionBus starts a private D-Bus session daemon and
 * points DBUS_SESSION_BUS_ADDRESS at it. NotificationServer records each notification and can emit
 * ActionInvoked. TrayWatcher records the tray items that register with it. FileManagerStub puts an
 * xdg-open script first on PATH that logs every path it is asked to open. The D-Bus fakes connect
 * to whatever bus the environment names when they are built, so a SessionBus made first puts them
 * on the private daemon.
 */
#include "desktop_fixtures.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QUrl>

namespace ferrow::guitest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

SessionBus::SessionBus() {
  // --print-address=1 makes the daemon write its bus address to stdout, which is read below as the
  // first line.
  m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
  if (!m_daemon.waitForStarted()) return;
  // Waits for a whole line. If the daemon stops giving output first, m_address stays empty and the
  // environment is left unchanged.
  while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead()) {
  }
  m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  if (!m_address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

SessionBus::~SessionBus() {
  m_daemon.kill();
  m_daemon.waitForFinished();
}

NotificationServer::NotificationServer()
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"))) {
  // These steps short-circuit in order: no export without a connection, and no service name
  // without the exported object.
  m_bRegistered = m_connection.isConnected() &&
                  m_connection.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                  m_connection.registerService(kService);
}

NotificationServer::~NotificationServer() {
  m_connection.unregisterService(kService);
  m_connection.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
}

uint NotificationServer::Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                                const QStringList& actions, const QVariantMap&, int) {
  // Each call takes the next id and returns it, so later ActionInvoked signals can name the note.
  m_notes.append({m_nNextId, app, summary, body, actions});
  return m_nNextId++;
}

QStringList NotificationServer::GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

void NotificationServer::CloseNotification(uint) {}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
  vendor = QStringLiteral("Ferrow tests");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("recorder");
}

void NotificationServer::InvokeAction(uint id, const QString& key) {
  // Emits the signal a notification daemon sends when a user picks an action, carrying the note id
  // and the action key.
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
  signal << id << key;
  m_connection.send(signal);
}

TrayWatcher::TrayWatcher()
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-watcher"))) {
  m_thread.start();
  // Calls to its slots are then delivered on m_thread rather than the test's thread.
  moveToThread(&m_thread);
  m_bRegistered = m_connection.isConnected() &&
                  m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                  m_connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

TrayWatcher::~TrayWatcher() {
  // The thread is stopped before the object and service are unregistered.
  m_thread.quit();
  m_thread.wait();
  m_connection.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  m_connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
  QDBusConnection::disconnectFromBus(QStringLiteral("tray-watcher"));
}

void TrayWatcher::RegisterStatusNotifierItem(const QString& service) { m_items << service; }

void TrayWatcher::RegisterStatusNotifierHost(const QString&) {}

FileManagerStub::FileManagerStub() {
  const QString script = m_dir.filePath(QStringLiteral("xdg-open"));
  QFile file(script);
  file.open(QIODevice::WriteOnly);
  file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(m_dir.filePath("opened")).toUtf8());
  file.close();
  file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  // The folder is prepended so this stub shadows any other xdg-open.
  qputenv("PATH", (m_dir.path() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
}

QStringList FileManagerStub::Opened() const {
  QFile file(m_dir.filePath(QStringLiteral("opened")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList paths;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    paths << (line.startsWith(QLatin1String("file:")) ? QUrl(line).toLocalFile() : line);
  return paths;
}

}  // namespace ferrow::guitest
