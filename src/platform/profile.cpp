#include "platform/profile.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString KeyOf(const std::string& section, const std::string& key) {
  return QString::fromStdString(section + "/" + key);
}

// A fresh QSettings per call: values are never cached, and each thread gets
// its own object (QSettings instances are not shared between threads).
QSettings Profile() { return QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")); }

}  // namespace

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue) {
  bool ok = false;
  const int value = Profile().value(KeyOf(section, key)).toInt(&ok);
  return ok ? value : defaultValue;
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue) {
  const QVariant value = Profile().value(KeyOf(section, key));
  return value.isValid() ? value.toString().toStdString() : defaultValue;
}

bool WriteProfileInt(const std::string& section, const std::string& key, int value) {
  QSettings settings = Profile();
  settings.setValue(KeyOf(section, key), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
  QSettings settings = Profile();
  settings.setValue(KeyOf(section, key), QString::fromStdString(value));
  settings.sync();
  return settings.status() == QSettings::NoError;
}

std::string DefaultDownloadDirectory() {
  QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (path.isEmpty()) path = QDir::homePath() + QStringLiteral("/Downloads");
  return path.toStdString();
}
