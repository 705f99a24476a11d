#include "shell_fixture.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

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

QPoint NameCellCentre(const QTreeWidget& tree, const QTreeWidgetItem* node) {
  const QRect row = tree.visualItemRect(node);
  return QPoint(row.left() + tree.columnWidth(0) / 2, row.center().y());
}

void WhenMenuOpens(bool& opened, const std::function<void(QMenu*)>& inMenu) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [&opened, poll, inMenu] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      poll->stop();
      poll->deleteLater();
      opened = true;
      inMenu(menu);
    }
  });
  poll->start();
}

void RightClickWithMenu(QTreeWidget& tree, QTreeWidgetItem* node, const std::function<void(QMenu*)>& inMenu) {
  bool opened = false;
  WhenMenuOpens(opened, inMenu);
  QWindow* window = tree.window()->windowHandle();
  const QPoint inViewport = NameCellCentre(tree, node);
  const QPoint inWindow = tree.viewport()->mapTo(tree.window(), inViewport);
  QTest::mouseClick(window, Qt::RightButton, {}, inWindow);
  QTRY_VERIFY(opened);
}

}  // namespace ferrow::guitest
