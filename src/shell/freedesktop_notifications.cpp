#include "shell/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The service's own choice of how long a notification stays.
constexpr int kServiceTimeout = -1;

// Services that read the body as markup would take "&" or "<" in a URL for
// it; those that do not show the text as it is.
QString BodyText(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

CFreedesktopNotifications::CFreedesktopNotifications(QObject* parent)
    : QObject(parent), m_bus(QDBusConnection::sessionBus()) {
  if (!m_bus.isConnected()) return;
  // Signals of every sender on the path: the service may be started (and
  // restarted) by the bus itself, under a new unique name.
  m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
  m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
}

void CFreedesktopNotifications::Notify(const QString& summary, const QString& body, const QStringList& actions,
                                       const QString& tag) {
  if (!m_bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("ferrow")}};
  call << QStringLiteral("Ferrow") << 0u << QStringLiteral("ferrow") << summary << BodyText(body)
       << actions << hints << kServiceTimeout;
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, tag](QDBusPendingCallWatcher* finished) {
    const QDBusPendingReply<uint> reply = *finished;
    if (!reply.isError()) m_shown.insert(reply.value(), tag);
    finished->deleteLater();
  });
}

void CFreedesktopNotifications::OnActionInvoked(uint id, const QString& key) {
  // The service tells every listener of every program's notifications.
  const auto shown = m_shown.constFind(id);
  if (shown != m_shown.constEnd()) emit actionInvoked(key, shown.value());
}

void CFreedesktopNotifications::OnClosed(uint id, uint) { m_shown.remove(id); }
