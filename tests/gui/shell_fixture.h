// What the window tests share: a document over a list file in a private
// folder, the queue's URLs and the list file's content as a queue.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/ferrow_doc.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class CSiteInfo;
class CFileInfo;

namespace ferrow::guitest {

class DocFixture {
 public:
  // A document opened on an empty list file "queue.ftp" in a private folder,
  // downloading into its folder "downloads".
  DocFixture();

  CFerrowDoc& Doc() { return *m_doc; }
  CDownloadManager& Manager() { return m_doc->GetManager(); }
  QString Dir() const { return m_dir.path(); }
  QString ListFile() const { return m_dir.filePath(QStringLiteral("queue.ftp")); }
  QString DownloadDir() const { return m_dir.filePath(QStringLiteral("downloads")); }
  // A file under the download folder, or "" when missing.
  std::string ReadDownloaded(const QString& relPath) const;

  // URLs of the queue, in order.
  std::vector<std::string> QueuedUrls() { return Manager().GetQueueUrls(); }
  // URLs of the queue that the list file holds now.
  std::vector<std::string> UrlsInListFile() const;

  CSiteInfo* Site(int index) { return Manager().GetSiteAt(index); }
  CFileInfo* Item(int site, int index);

 private:
  QTemporaryDir m_dir;
  std::unique_ptr<CFerrowDoc> m_doc;
};

// Bytes of a file, or "" when it cannot be read.
std::string ReadBytes(const QString& path);
void WriteBytes(const QString& path, const std::string& bytes);

// Where a pointer aims at a row of the tree: the middle of its name.
QPoint NameCellCentre(const QTreeWidget& tree, const QTreeWidgetItem* node);
// Runs `inMenu` on the next menu that pops up, in the menu's own loop;
// `opened` turns true then.
void WhenMenuOpens(bool& opened, const std::function<void(QMenu*)>& inMenu);
// Right-clicks `node` through the window, as a pointer does: the press goes
// to the window and Qt decides which widget gets it and whether a context
// menu follows. `inMenu` runs on the menu while it is open.
void RightClickWithMenu(QTreeWidget& tree, QTreeWidgetItem* node, const std::function<void(QMenu*)>& inMenu);

}  // namespace ferrow::guitest
