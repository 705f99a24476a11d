#include "shell/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// An argument of an Exec line: quoted, with the characters the desktop entry
// format reserves inside quotes escaped, and "%" doubled.
QString ExecArgument(QString text) {
  for (const char* special : {"\\", "\"", "`", "$"}) {
    const QString s = QString::fromLatin1(special);
    text.replace(s, QStringLiteral("\\") + s);
  }
  text.replace(QStringLiteral("%"), QStringLiteral("%%"));
  return QLatin1Char('"') + text + QLatin1Char('"');
}

// The value of a desktop entry key: backslashes and the control characters
// the format has escapes for (line feed, carriage return, tab) escaped; a
// reader that ends lines at a carriage return must never see one raw.
QString EntryValue(QString text) {
  text.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  text.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
  text.replace(QStringLiteral("\r"), QStringLiteral("\\r"));
  text.replace(QStringLiteral("\t"), QStringLiteral("\\t"));
  return text;
}

// Control characters the format cannot escape: such a value cannot be written.
bool HasUnescapableControl(const QString& text) {
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if ((code < 0x20 && code != '\n' && code != '\r' && code != '\t') || (code >= 0x7F && code <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

QString AutostartEntryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart/ferrow.desktop");
}

bool WriteAutostartEntry(const QString& program, const QString& workingDir, const QString& listFile) {
  const QString path = AutostartEntryPath();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  for (const QString* value : {&program, &workingDir, &listFile})
    if (HasUnescapableControl(*value)) return false;
  QString exec = ExecArgument(program);
  if (!listFile.isEmpty()) exec += QLatin1Char(' ') + ExecArgument(listFile);
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Ferrow\n"
                            "Comment=Download manager: continue the queue\n"
                            "Icon=ferrow\n"
                            "Exec=%1\n"
                            "Path=%2\n"
                            "Terminal=false\n")
                            .arg(EntryValue(exec), EntryValue(workingDir));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(entry.toUtf8());
  return file.commit();
}

void RemoveAutostartEntry() { QFile::remove(AutostartEntryPath()); }
