#include "platform/profile.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString KeyOf(const std::string& section, const std::string& key) {
  return QString::fromStdString(section + "/" + key);
}

// A fresh QSettings per call: values are never cached, and each thread gets
// its own object (QSettings instances are not shared between threads).
QSettings Profile() { return QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")); }

// The settings hold the same kind of things as a list file (a download
// folder, the last sites): private to the user. QSettings saves through a
// new file that copies the old one's rights, so once made private it stays.
bool Sync(QSettings& settings) {
  settings.sync();
  const QByteArray path = QFile::encodeName(settings.fileName());
  struct stat info {};
  if (::stat(path.constData(), &info) == 0 && (info.st_mode & 077) != 0) ::chmod(path.constData(), info.st_mode & 0600);
  return settings.status() == QSettings::NoError;
}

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
  return Sync(settings);
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
  QSettings settings = Profile();
  settings.setValue(KeyOf(section, key), QString::fromStdString(value));
  return Sync(settings);
}

std::string DefaultDownloadDirectory() {
  QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (path.isEmpty()) path = QDir::homePath() + QStringLiteral("/Downloads");
  return path.toStdString();
}
