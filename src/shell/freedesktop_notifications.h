#pragma once
// The desktop's notification service: org.freedesktop.Notifications on the
// session bus. Nothing here waits for the service: a notification is sent and
// its number noted when the answer comes, so an absent or slow service never
// holds up the window.
#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class CFreedesktopNotifications : public QObject {
  Q_OBJECT

 public:
  explicit CFreedesktopNotifications(QObject* parent = nullptr);

  // `actions`: pairs of an action's key and its label, as the service takes
  // them. `tag` comes back with actionInvoked.
  void Notify(const QString& summary, const QString& body, const QStringList& actions = {},
              const QString& tag = QString());

 signals:
  // The user chose the action `key` ("default": the notification itself) on
  // a notification of ours that was sent with `tag`.
  void actionInvoked(const QString& key, const QString& tag);

 private slots:
  void OnActionInvoked(uint id, const QString& key);
  void OnClosed(uint id, uint reason);

 private:
  QDBusConnection m_bus;
  // Our notifications still shown, by the service's number, with their tags.
  QMap<uint, QString> m_shown;
};
