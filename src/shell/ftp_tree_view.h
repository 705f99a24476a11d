#pragma once
// The queue tree: a root per site, a node per remote directory, a node per
// file with a status line under it, each with an image that follows the state
// of its site or item. It is the one place where the window changes the queue
// (URLs added by the user or found by the engine, fetched items, retired
// sites, deletions) and it receives the engine's messages through its
// CEngineMessages. After every change it emits queueChanged so that the list
// file is saved.
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "browse/view_drop_target.h"
#include "engine/fileinfo.h"

class CDownloadManager;
class CEngineMessages;
class CMessageTarget;
class CQueueNodeIndex;
class CSiteInfo;
struct CUrlParts;
class QAction;
class QMimeData;
class QTimer;

class CFtpTreeView : public QTreeWidget, public CDropView {
  Q_OBJECT

 public:
  // Whether a change is saved, and who caused it: a save caused by the engine
  // must never ask the user anything.
  enum class Save { kNo, kByUser, kByEngine };
  Q_ENUM(Save)

  // Kinds of nodes, kept in each node with the site or item it stands for.
  enum class NodeKind { kSite = 1, kDirectory, kFile, kStatus };
  Q_ENUM(NodeKind)

  explicit CFtpTreeView(CDownloadManager& manager, QWidget* parent = nullptr);
  ~CFtpTreeView() override;

  // The receiver of the engine's messages that the batch is started with.
  CMessageTarget* GetMessageTarget() const;
  CEngineMessages& GetEngineMessages() const { return *m_messages; }

  // Queues `url` and shows its nodes. false, changing nothing, when the queue
  // refuses the URL. The queue is saved (also when it already held the URL).
  // `origin` says how the engine reached a URL it found.
  bool InsertUrl(const QString& url, Save save, const CItemOrigin& origin = {});
  // The same for the parts of a URL; the item queued (maybe one already
  // there), or null.
  CFileInfo* InsertParts(const CUrlParts& parts, Save save, const CItemOrigin& origin = {});
  // Builds the nodes the queue has and the tree lacks (after a load).
  void InitialUpdate();
  // Images and status lines from one snapshot of the queue.
  void RefreshStates();
  // The engine's requests for RefreshStates: a burst of them (an item
  // fetched, a worker started, each by the hundred a second in a fast
  // batch) is answered by one refresh a little later.
  void RequestRefresh();
  bool IsRefreshPending() const;
  // The nodes of fetched files leave the tree together, at the next refresh:
  // the view lays its rows out again once for all of them rather than once
  // per file. Until then such a node stands for no item.
  void RemoveFetchedNodes();
  // Deletes the selected node: a site, a directory's items, or an item; a
  // running one is aborted first and waited for.
  void DeleteSelected();
  // Edit URL: queues `newUrl` in place of the item of `oldUrl` (aborted and
  // waited for when running); a URL that names the same item changes nothing.
  // A hidden password (kHiddenPassword) with the same user stands for the
  // item's own. false, changing nothing, when the queue refuses the new URL.
  bool ReplaceUrl(const QString& oldUrl, const QString& newUrl);
  // Retry: an item that failed, given up or not, is tried again from its
  // first try (at the next pass of a running batch, or at the next Go).
  void RetryItem(CFileInfo* item);
  // A drop: URLs separated by the character of code 8 (from Ferrow's own
  // panes) or by line breaks, or a list of URLs (text/uri-list); each is
  // queued. A local list file (*.ftp) is handed to listFileDropped instead.
  bool OnDrop(const QMimeData* data);
  bool OnDrop(const QMimeData* data, Qt::DropAction action, const QPoint& point) override;

  // Delete, enabled while a node is selected, and Edit URL, while the node of
  // an item is.
  QAction* DeleteAction() const { return m_actDelete; }
  QAction* EditUrlAction() const { return m_actEditUrl; }

  // Items fetched (and gone from the queue) since the tree was made.
  int FetchedCount() const { return m_nFetched; }

  // What a node stands for.
  static NodeKind KindOf(const QTreeWidgetItem* node);
  static CSiteInfo* SiteOf(const QTreeWidgetItem* node);
  static CFileInfo* ItemOf(const QTreeWidgetItem* node);
  // The root of `site`, or null.
  QTreeWidgetItem* FindSiteNode(const CSiteInfo* site) const;
  // The node of `item` (a file node, or the directory node of a directory
  // item), or null.
  QTreeWidgetItem* FindItemNode(const CSiteInfo* site, const CFileInfo* item) const;

 signals:
  // The queue changed; save the list file.
  void queueChanged(CFtpTreeView::Save save);
  void listFileDropped(const QString& path);
  // Edit URL on the node of `url` (the whole URL, which ReplaceUrl takes),
  // shown to the user as `shownUrl` (see ShownUrl).
  void editUrlRequested(const QString& url, const QString& shownUrl);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Nothing for an item that has its node already.
  void AddNodes(CSiteInfo* site, CFileInfo* item);
  QTreeWidgetItem* AddSiteNode(CSiteInfo* site);
  void RemoveItemNodes(const CSiteInfo* site, const CFileInfo* item);
  void RemoveEmptyAncestors(QTreeWidgetItem* node);
  void RemoveFetchedNode(const CSiteInfo* site, const CFileInfo* item);

  void OnItemFetched(CSiteInfo* site, CFileInfo* item);
  void OnSiteRetired(CSiteInfo* site, bool force);
  void OnUrlFound(const QString& url, const CItemOrigin& origin);
  void OnEditUrl();
  void EditNode(QTreeWidgetItem* node);
  void DeleteNode(QTreeWidgetItem* node);
  static QTreeWidgetItem* MenuNodeOf(QTreeWidgetItem* node);
  // Where the files below `node` are saved.
  QString NodeFolder(const QTreeWidgetItem* node) const;
  void UpdateActions();

  // Runs one deletion at a time: Delete is off meanwhile, and whatever the
  // engine's messages remove while it waits is noted in m_gone.
  void RunDeletion(const std::function<void()>& deletion);
  void DeleteSite(CSiteInfo* site);
  void DeleteItem(CFileInfo* item);
  // Pumps messages while `busy` holds, so the engine's messages are answered.
  void WaitWhile(const std::function<bool()>& busy);
  // Forgets a site and its items before it goes; a Delete that waits checks
  // this instead of touching what may be freed.
  void NoteSiteGone(CSiteInfo* site);
  bool IsGone(const void* object) const { return m_gone.count(object) > 0; }

  CDownloadManager& m_manager;
  // The node of each item, and the fetched files' nodes to be removed.
  std::unique_ptr<CQueueNodeIndex> m_index;
  std::unique_ptr<CEngineMessages> m_messages;
  QTimer* m_pRefreshTimer;
  CViewDropTarget m_dropTarget;
  QAction* m_actDelete;
  QAction* m_actEditUrl;
  // Sites and items removed while a Delete waited.
  std::set<const void*> m_gone;
  bool m_bDeleting = false;
  int m_nFetched = 0;
};
