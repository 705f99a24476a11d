#include "shell/folder_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "engine/download_manager.h"
#include "engine/item_paths.h"
#include "engine/siteinfo.h"

namespace {

QString NearestExistingFolder(const QString& folder) {
  QString path = QDir::cleanPath(QDir(folder).absolutePath());
  while (!QFileInfo(path).isDir() && path != QDir::rootPath()) path = QFileInfo(path).path();
  return path;
}

}  // namespace

bool OpenFolder(const QString& folder) {
  const QUrl url = QUrl::fromLocalFile(NearestExistingFolder(folder));
  // Qt hands a local URL to xdg-open on a desktop; a platform without such a
  // service (offscreen, minimal) gets the same program here.
  return QDesktopServices::openUrl(url) ||
         QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

QString QueueFolder(const CDownloadManager& manager, CSiteInfo& site, const QString& dir) {
  std::string siteFolder;
  {
    CMutexLock lock(site.m_hMutex);
    siteFolder = SiteFolderName(site.GetScheme(), site.GetHost(), site.m_nPort);
  }
  // As LocalItemPath puts an item's file there.
  const QString downloads = QString::fromStdString(manager.GetDownloadPath());
  return QDir::cleanPath(downloads + QLatin1Char('/') + QString::fromStdString(siteFolder) + QLatin1Char('/') + dir);
}
