#include "shell_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "engine/list_file.h"
#include "engine/siteinfo.h"

namespace ferrow::guitest {

std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

void WriteBytes(const QString& path, const std::string& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

DocFixture::DocFixture() {
  WriteBytes(ListFile(), "");
  QDir(m_dir.path()).mkpath(QStringLiteral("downloads"));
  m_doc = std::make_unique<CFerrowDoc>();
  QString error;
  if (!m_doc->OpenListFile(ListFile(), &error)) qFatal("cannot open the test's list file: %s", qPrintable(error));
  m_doc->GetManager().SetDownloadPath(DownloadDir().toStdString());
}

std::string DocFixture::ReadDownloaded(const QString& relPath) const {
  return ReadBytes(QDir(DownloadDir()).filePath(relPath));
}

std::vector<std::string> DocFixture::UrlsInListFile() const {
  CDownloadManager fresh;
  std::string error;
  if (!LoadListFile(fresh, ListFile().toStdString(), &error)) return {"broken: " + error};
  return fresh.GetQueueUrls();
}

CFileInfo* DocFixture::Item(int site, int index) {
  CSiteInfo* s = Site(site);
  return s ? s->GetItemAt(index) : nullptr;
}

}  // namespace ferrow::guitest
