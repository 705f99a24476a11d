#include "platform/files.h"

#include <QFile>
#include <QSaveFile>

namespace {

void SetError(std::string* error, const QString& text) {
  if (error) *error = text.toStdString();
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    SetError(error, file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    SetError(error, file.errorString());
    return false;
  }
  *contents = bytes.toStdString();
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  // QSaveFile writes a temporary file in the same folder, syncs it to disk on
  // commit and only then renames it over the target.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    SetError(error, file.errorString());
    return false;
  }
  if (file.write(contents.data(), static_cast<qint64>(contents.size())) != static_cast<qint64>(contents.size())) {
    SetError(error, file.errorString());
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    SetError(error, file.errorString());
    return false;
  }
  return true;
}

bool EnsureFileExists(const std::string& path, std::string* error) {
  QFile file(QString::fromStdString(path));
  if (file.open(QIODevice::ReadOnly)) return true;
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
  SetError(error, file.errorString());
  return false;
}
