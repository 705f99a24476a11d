#include "shell/ftp_tree_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "browse/drag_text.h"
#include "engine/url.h"
#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/retry_limit.h"
#include "engine/siteinfo.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "shell/engine_messages.h"
#include "shell/folder_opener.h"
#include "shell/queue_columns.h"
#include "shell/queue_images.h"
#include "browse/art.h"

namespace {

constexpr int kImageRole = Qt::UserRole + 3;  // the cell of the image strip shown

// How long one pause of a Delete's wait lasts; events keep flowing meanwhile.
constexpr int kDeletePauseMs = 100;
// How often the columns follow a running batch.
constexpr int kProgressRefreshMs = 1000;
// How long the engine's requests to refresh are gathered into one.
constexpr int kRequestedRefreshMs = 250;

// What a file's row shows, as last written: a refresh that finds the same
// leaves the row alone, so that the thousands of rows that wait cost a
// comparison each.
struct FileRow {
  int image = -1;
  std::int32_t speed = 0;
  std::int64_t bytes = 0;
  queue_columns::Figures figures;
  QString toolTip;
  QString status;

  bool operator==(const FileRow& other) const {
    return image == other.image && speed == other.speed && bytes == other.bytes && figures == other.figures &&
           toolTip == other.toolTip && status == other.status;
  }
};

}  // namespace

// A node of the queue tree and what it stands for, in plain fields: the
// engine's messages look nodes up by the thousand a second, and reading what
// they stand for out of item data roles cost the most of that. Its item is
// set through the tree's node index, which the node leaves as it is deleted.
class CQueueNode : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;
  CQueueNode(CFtpTreeView::NodeKind kind, const QString& text, CQueueNodeIndex& index)
      : QTreeWidgetItem(QStringList{text}, kType), m_kind(kind), m_index(index) {}
  ~CQueueNode() override;

  const CFtpTreeView::NodeKind m_kind;
  CSiteInfo* m_site = nullptr;  // of a site's root and of its folders
  CFileInfo* m_item = nullptr;  // of a file; of a folder, the one queued whole
  FileRow m_shown;               // of a file

 private:
  CQueueNodeIndex& m_index;
};

// Which node stands for which item, and the nodes of fetched files waiting
// for the next refresh to take them out. A fast batch fetches thousands of
// items a second and the scheduler waits while the window finds each one's
// node: a walk through the folder's nodes (and the fetched ones still in it)
// took that wait from microseconds to milliseconds.
class CQueueNodeIndex {
 public:
  CQueueNode* NodeOf(const CFileInfo* item) const {
    const auto found = m_nodeOfItem.find(item);
    return found == m_nodeOfItem.end() ? nullptr : found->second;
  }

  void Point(CQueueNode& node, CFileInfo* item) {
    Unlink(node);
    node.m_item = item;
    if (item) m_nodeOfItem[item] = &node;
  }

  void MarkFetched(CQueueNode& node) {
    Point(node, nullptr);
    m_fetched.insert(&node);
  }
  std::vector<CQueueNode*> TakeFetched() {
    std::vector<CQueueNode*> nodes(m_fetched.begin(), m_fetched.end());
    m_fetched.clear();
    return nodes;
  }

  void Forget(CQueueNode& node) {
    Unlink(node);
    m_fetched.erase(&node);
  }

 private:
  void Unlink(const CQueueNode& node) {
    const auto found = m_nodeOfItem.find(node.m_item);
    if (found != m_nodeOfItem.end() && found->second == &node) m_nodeOfItem.erase(found);
  }

  std::unordered_map<const CFileInfo*, CQueueNode*> m_nodeOfItem;
  std::unordered_set<CQueueNode*> m_fetched;
};

CQueueNode::~CQueueNode() { m_index.Forget(*this); }

namespace {

const CQueueNode* AsQueueNode(const QTreeWidgetItem* node) {
  return node && node->type() == CQueueNode::kType ? static_cast<const CQueueNode*>(node) : nullptr;
}

CQueueNode* AsQueueNode(QTreeWidgetItem* node) {
  return const_cast<CQueueNode*>(AsQueueNode(static_cast<const QTreeWidgetItem*>(node)));
}

void SetImage(QTreeWidgetItem* node, int cell) {
  if (node->data(0, kImageRole).toInt() == cell && !node->icon(0).isNull()) return;
  node->setData(0, kImageRole, cell);
  node->setIcon(0, StripIcon(cell));
}

CQueueNode* NewNode(CQueueNodeIndex& index, CFtpTreeView::NodeKind kind, const QString& text, CSiteInfo* site,
                    CFileInfo* item, int image) {
  auto* node = new CQueueNode(kind, text, index);
  node->m_site = site;
  index.Point(*node, item);
  SetImage(node, image);
  return node;
}

QString StatusLineText(std::int32_t speed, std::int64_t bytes) {
  // Every file that waits says this: made once, shared by all.
  static const QString idle = QStringLiteral("Speed: 0, Bytes: 0");
  if (speed == 0 && bytes == 0) return idle;
  return QStringLiteral("Speed: ") + QString::number(speed) + QStringLiteral(", Bytes: ") + QString::number(bytes);
}

// A site's root shows its host; the user and the port too where they are not
// the usual ones, and the scheme of FTP over TLS, so that two sites on one
// host can be told apart.
QString SiteCaption(CSiteInfo& site) {
  CMutexLock lock(site.m_hMutex);
  QString caption = QString::fromStdString(site.GetHost());
  const std::string user = site.GetUser();
  if (user != "anonymous" && !user.empty()) caption.prepend(QString::fromStdString(user) + QLatin1Char('@'));
  if (site.m_nPort != DefaultPort(site.GetScheme())) caption += QLatin1Char(':') + QString::number(site.m_nPort);
  if (IsFtpScheme(site.GetScheme()) && IsTlsScheme(site.GetScheme()))
    caption.prepend(QLatin1String(SchemePrefix(site.GetScheme())));
  return caption;
}

QTreeWidgetItem* ChildWithText(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

struct ItemState {
  int image;
  std::int32_t speed;
  std::int64_t bytes;
  QString toolTip;
  queue_columns::Figures figures;
  queue_columns::ItemFacts facts;
};

// What a folder's or site's row sums up from its files: the figures of
// those under way (a waiting file's size is not known), and how many are in
// each state.
struct GroupTotals {
  queue_columns::Figures figures;
  bool underWay = false;  // some file contributed its figures
  int transferring = 0, connecting = 0, failed = 0, queued = 0;

  void AddFigures(const queue_columns::Figures& more) {
    if (underWay) {
      figures += more;
    } else {
      figures = more;
    }
    underWay = true;
  }
  void Add(const ItemState& item) {
    if (item.facts.assigned) AddFigures(item.figures);
    if (item.facts.transferring) {
      ++transferring;
    } else if (item.facts.assigned) {
      ++connecting;
    } else if (item.facts.failedForGood) {
      ++failed;
    } else {
      ++queued;
    }
  }
  void Add(const GroupTotals& other) {
    if (other.underWay) AddFigures(other.figures);
    transferring += other.transferring;
    connecting += other.connecting;
    failed += other.failed;
    queued += other.queued;
  }
  QString Status() const { return queue_columns::GroupStatus(transferring, connecting, failed, queued); }
};

// One look at the whole queue, taken under its locks in their order.
struct QueueSnapshot {
  std::map<const CSiteInfo*, int> siteImages;
  // Why the site's last failing item failed, for the root's tool tip.
  std::map<const CSiteInfo*, QString> siteErrors;
  std::map<const CFileInfo*, ItemState> items;
};

void SetToolTip(QTreeWidgetItem* node, const QString& text) {
  if (node->toolTip(0) != text) node->setToolTip(0, text);
}

// Why an item failed; for one given up, also that it is no longer tried.
QString FailureTip(const std::string& lastError, int triesGivenUpAfter) {
  const QString why = QString::fromStdString(lastError);
  if (triesGivenUpAfter == 0) return why;
  const QString givenUp = QStringLiteral("Failed %1 times, not tried again (Retry tries it again)").arg(triesGivenUpAfter);
  return why.isEmpty() ? givenUp : givenUp + QStringLiteral(": ") + why;
}

void RefreshFile(CQueueNode& file, const ItemState& item, std::int64_t now) {
  FileRow row{item.image, item.speed, item.bytes, item.figures, item.toolTip, queue_columns::ItemStatus(item.facts, now)};
  if (row == file.m_shown) return;
  SetImage(&file, row.image);
  SetToolTip(&file, row.toolTip);
  queue_columns::Show(&file, row.figures, row.status);
  if (QTreeWidgetItem* status = file.child(0)) {
    const QString text = StatusLineText(row.speed, row.bytes);
    if (status->text(0) != text) status->setText(0, text);
  }
  file.m_shown = std::move(row);
}

// What a file's row shows as it is queued.
const ItemState& QueuedItemState() {
  static const ItemState queued{queue_images::ItemImage(false, false, false), 0, 0, QString(), {}, {}};
  return queued;
}

QueueSnapshot TakeSnapshot(CDownloadManager& manager) {
  QueueSnapshot snapshot;
  CMutexLock lock(manager.GetMutex());
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) {
    CMutexLock siteLock(site->m_hMutex);
    queue_images::SiteState state;
    state.transferring = site->IsTransferring();
    state.busy = site->IsBusy();
    state.connectFailed = site->m_bConnectFailed;
    state.permissionDenied = site->m_bPermissionDenied;
    state.fileUnavailable = site->m_bFileUnavailable;
    snapshot.siteImages[site] = queue_images::SiteImage(state);
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) {
      CMutexLock itemLock(item->m_hMutex);
      const bool failedForGood = item->m_nNotBefore == kNeverAgain;
      const QString toolTip = FailureTip(item->m_strLastError, failedForGood ? item->m_nFailedTries : 0);
      ItemState& state = snapshot.items[item];
      state = {queue_images::ItemImage(item->m_bTransferring, item->m_bAssigned, failedForGood),
               item->m_nSpeed, item->m_nBytes, toolTip, {}, {}};
      // Progress is only known while a worker holds the item.
      if (item->m_bAssigned) state.figures = {item->m_nSize, item->m_nBytes, item->m_nSpeed};
      state.facts = {item->m_bAssigned, item->m_bTransferring, failedForGood, item->m_nFailedTries,
                     item->m_nNotBefore, QString::fromStdString(item->m_strLastError)};
      if (!toolTip.isEmpty()) snapshot.siteErrors[site] = toolTip;
    }
  }
  return snapshot;
}

// The URLs a drop carries, in order, as their text was given.
QStringList DroppedUrls(const QMimeData* data) {
  static const QRegularExpression separators(QStringLiteral("[\\r\\n%1]+").arg(QChar(kDragSeparator)));
  const QString mimeUriList = QStringLiteral("text/uri-list");
  const bool uriList = data->hasFormat(mimeUriList);
  const QString text = uriList ? QString::fromUtf8(data->data(mimeUriList)) : data->text();
  QStringList urls;
  for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
    const QString url = piece.trimmed();
    // A uri-list may carry comment lines.
    if (!url.isEmpty() && !(uriList && url.startsWith(QLatin1Char('#')))) urls << url;
  }
  return urls;
}

// A list file dropped from the desktop, or its path in the text; empty when
// `text` is not one.
QString LocalListFile(const QString& text) {
  const QString path = text.startsWith(QLatin1String("file:")) ? QUrl(text).toLocalFile() : text;
  const bool listFile = path.endsWith(QLatin1String(".ftp"), Qt::CaseInsensitive) && QFileInfo(path).isFile();
  return listFile ? QFileInfo(path).absoluteFilePath() : QString();
}

}  // namespace

CFtpTreeView::CFtpTreeView(CDownloadManager& manager, QWidget* parent)
    : QTreeWidget(parent),
      m_manager(manager),
      m_index(std::make_unique<CQueueNodeIndex>()),
      m_messages(std::make_unique<CEngineMessages>(manager)),
      m_pRefreshTimer(new QTimer(this)),
      m_actDelete(new QAction(QStringLiteral("&Delete"), this)),
      m_actEditUrl(new QAction(QStringLiteral("&Edit URL..."), this)) {
  new queue_columns::CQueueColumns(*this);
  // Speeds and progress move between the engine's messages.
  auto* progressTimer = new QTimer(this);
  connect(progressTimer, &QTimer::timeout, this, [this] {
    if (m_manager.IsRunning()) RefreshStates();
  });
  progressTimer->start(kProgressRefreshMs);
  m_pRefreshTimer->setSingleShot(true);
  m_pRefreshTimer->setInterval(kRequestedRefreshMs);
  connect(m_pRefreshTimer, &QTimer::timeout, this, &CFtpTreeView::RefreshStates);
  setRootIsDecorated(true);
  setIconSize(QSize(20, 20));
  // Every row is one line under an icon of this size. Said once, the view
  // lays out thousands of rows without measuring each after every change.
  setUniformRowHeights(true);
  m_dropTarget.Register(viewport());
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAccessibleName(QStringLiteral("Queue"));
  header()->setStretchLastSection(true);

  m_actDelete->setShortcut(QKeySequence::Delete);
  m_actDelete->setShortcutContext(Qt::WindowShortcut);
  connect(m_actDelete, &QAction::triggered, this, &CFtpTreeView::DeleteSelected);
  connect(m_actEditUrl, &QAction::triggered, this, &CFtpTreeView::OnEditUrl);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &CFtpTreeView::UpdateActions);
  connect(this, &QTreeWidget::currentItemChanged, this, &CFtpTreeView::UpdateActions);
  UpdateActions();

  connect(m_messages.get(), &CEngineMessages::refreshRequested, this, &CFtpTreeView::RequestRefresh);
  connect(m_messages.get(), &CEngineMessages::itemFetched, this, &CFtpTreeView::OnItemFetched);
  connect(m_messages.get(), &CEngineMessages::siteRetired, this, &CFtpTreeView::OnSiteRetired);
  connect(m_messages.get(), &CEngineMessages::urlFound, this, &CFtpTreeView::OnUrlFound);
}

// The nodes leave the index as they go: they go first.
CFtpTreeView::~CFtpTreeView() { clear(); }

CMessageTarget* CFtpTreeView::GetMessageTarget() const { return m_messages.get(); }

// --- what nodes stand for --------------------------------------------------

CFtpTreeView::NodeKind CFtpTreeView::KindOf(const QTreeWidgetItem* node) {
  const CQueueNode* queueNode = AsQueueNode(node);
  return queueNode ? queueNode->m_kind : NodeKind{};
}

CSiteInfo* CFtpTreeView::SiteOf(const QTreeWidgetItem* node) {
  const CQueueNode* queueNode = AsQueueNode(node);
  return queueNode ? queueNode->m_site : nullptr;
}

CFileInfo* CFtpTreeView::ItemOf(const QTreeWidgetItem* node) {
  const CQueueNode* queueNode = AsQueueNode(node);
  return queueNode ? queueNode->m_item : nullptr;
}

QTreeWidgetItem* CFtpTreeView::FindSiteNode(const CSiteInfo* site) const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (SiteOf(topLevelItem(i)) == site) return topLevelItem(i);
  return nullptr;
}

QTreeWidgetItem* CFtpTreeView::FindItemNode(const CSiteInfo* site, const CFileInfo* item) const {
  QTreeWidgetItem* node = item ? m_index->NodeOf(item) : nullptr;
  QTreeWidgetItem* root = node;
  while (root && root->parent()) root = root->parent();
  return root && SiteOf(root) == site ? node : nullptr;
}

// --- adding ------------------------------------------------------------------

bool CFtpTreeView::InsertUrl(const QString& url, Save save, const CItemOrigin& origin) {
  CUrlParts parts;
  return ParseUrl(url.toStdString(), parts) && InsertParts(parts, save, origin);
}

CFileInfo* CFtpTreeView::InsertParts(const CUrlParts& parts, Save save, const CItemOrigin& origin) {
  CSiteInfo* site = nullptr;
  CFileInfo* item = nullptr;
  if (!m_manager.AddQueueItem(parts.host, parts.user, parts.password, parts.port, parts.scheme, parts.dir,
                              parts.name, &site, &item, origin))
    return nullptr;
  AddNodes(site, item);
  if (save != Save::kNo) emit queueChanged(save);
  return item;
}

void CFtpTreeView::InitialUpdate() {
  std::vector<std::pair<CSiteInfo*, CFileInfo*>> queued;
  {
    CMutexLock lock(m_manager.GetMutex());
    for (int s = 0; CSiteInfo* site = m_manager.GetSiteAt(s); ++s)
      for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) queued.emplace_back(site, item);
  }
  for (const auto& [site, item] : queued) AddNodes(site, item);
  RefreshStates();
}

QTreeWidgetItem* CFtpTreeView::AddSiteNode(CSiteInfo* site) {
  QTreeWidgetItem* root = FindSiteNode(site);
  if (root) return root;
  root = NewNode(*m_index, NodeKind::kSite, SiteCaption(*site), site, nullptr, kCellFolder);
  addTopLevelItem(root);
  return root;
}

void CFtpTreeView::AddNodes(CSiteInfo* site, CFileInfo* item) {
  if (m_index->NodeOf(item)) return;
  QTreeWidgetItem* root = AddSiteNode(site);
  const QString dirText = QString::fromStdString(item->GetDir());
  const QString name = QString::fromStdString(item->GetName());
  QTreeWidgetItem* dir = ChildWithText(root, dirText);
  if (!dir) {
    dir = NewNode(*m_index, NodeKind::kDirectory, dirText, site, nullptr, kCellFolder);
    root->addChild(dir);
    root->setExpanded(true);
  }
  if (name.isEmpty()) {
    m_index->Point(*AsQueueNode(dir), item);
    return;
  }
  CQueueNode* file = NewNode(*m_index, NodeKind::kFile, name, nullptr, item, kCellFile);
  file->addChild(NewNode(*m_index, NodeKind::kStatus, QString(), nullptr, nullptr, kCellDot));
  RefreshFile(*file, QueuedItemState(), 0);
  dir->addChild(file);
  dir->setExpanded(true);
}

// --- states ------------------------------------------------------------------

void CFtpTreeView::RequestRefresh() {
  if (!m_pRefreshTimer->isActive()) m_pRefreshTimer->start();
}

bool CFtpTreeView::IsRefreshPending() const { return m_pRefreshTimer->isActive(); }

void CFtpTreeView::RefreshStates() {
  m_pRefreshTimer->stop();
  RemoveFetchedNodes();
  const QueueSnapshot snapshot = TakeSnapshot(m_manager);
  const std::int64_t now = GetTimeSeconds();
  for (int r = 0; r < topLevelItemCount(); ++r) {
    QTreeWidgetItem* root = topLevelItem(r);
    const auto site = snapshot.siteImages.find(SiteOf(root));
    if (site != snapshot.siteImages.end()) SetImage(root, site->second);
    const auto siteError = snapshot.siteErrors.find(SiteOf(root));
    SetToolTip(root, siteError == snapshot.siteErrors.end() ? QString() : siteError->second);
    GroupTotals siteTotals;
    for (int d = 0; d < root->childCount(); ++d) {
      QTreeWidgetItem* dir = root->child(d);
      GroupTotals dirTotals;
      for (int f = 0; f < dir->childCount(); ++f) {
        CQueueNode* file = AsQueueNode(dir->child(f));
        const auto item = snapshot.items.find(ItemOf(file));
        if (item == snapshot.items.end()) continue;
        RefreshFile(*file, item->second, now);
        dirTotals.Add(item->second);
      }
      // A folder queued whole counts while it is being listed.
      const auto dirItem = snapshot.items.find(ItemOf(dir));
      if (dirItem != snapshot.items.end()) dirTotals.Add(dirItem->second);
      queue_columns::Show(dir, dirTotals.figures, dirTotals.Status());
      siteTotals.Add(dirTotals);
    }
    queue_columns::Show(root, siteTotals.figures, siteTotals.Status());
  }
}



// --- removing ----------------------------------------------------------------

void CFtpTreeView::RemoveItemNodes(const CSiteInfo* site, const CFileInfo* item) {
  QTreeWidgetItem* node = FindItemNode(site, item);
  if (!node) return;
  QTreeWidgetItem* parent = node->parent();
  if (KindOf(node) == NodeKind::kDirectory) {
    // The directory node of a directory item may hold file nodes as well.
    m_index->Point(*AsQueueNode(node), nullptr);
    if (node->childCount() > 0) return;
  }
  delete node;
  RemoveEmptyAncestors(parent);
}

void CFtpTreeView::RemoveFetchedNode(const CSiteInfo* site, const CFileInfo* item) {
  QTreeWidgetItem* node = FindItemNode(site, item);
  if (!node || KindOf(node) != NodeKind::kFile) {
    RemoveItemNodes(site, item);
    return;
  }
  m_index->MarkFetched(*AsQueueNode(node));
  RequestRefresh();
}

void CFtpTreeView::RemoveFetchedNodes() {
  std::set<QTreeWidgetItem*> parents;
  for (CQueueNode* node : m_index->TakeFetched()) {
    parents.insert(node->parent());
    delete node;
  }
  // A folder emptied here may take its site's root with it, and that root
  // other folders of this set: each is looked up again before it is touched.
  std::vector<QPersistentModelIndex> folders;
  for (QTreeWidgetItem* parent : parents) folders.emplace_back(indexFromItem(parent));
  for (const QPersistentModelIndex& folder : folders)
    if (folder.isValid()) RemoveEmptyAncestors(itemFromIndex(folder));
}

void CFtpTreeView::RemoveEmptyAncestors(QTreeWidgetItem* node) {
  while (node && node->childCount() == 0 && !(KindOf(node) == NodeKind::kDirectory && ItemOf(node))) {
    QTreeWidgetItem* parent = node->parent();
    delete node;
    node = parent;
  }
}

void CFtpTreeView::NoteSiteGone(CSiteInfo* site) {
  if (!m_bDeleting) return;
  m_gone.insert(site);
  CMutexLock lock(site->m_hMutex);
  for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) m_gone.insert(item);
}

void CFtpTreeView::OnItemFetched(CSiteInfo* site, CFileInfo* item) {
  ++m_nFetched;
  RemoveFetchedNode(site, item);
  if (m_bDeleting) m_gone.insert(item);
  m_manager.RemoveQueueItem(site, item);
  emit queueChanged(Save::kByEngine);
}

void CFtpTreeView::OnSiteRetired(CSiteInfo* site, bool force) {
  // The root goes only with the site: a site that is merely marked keeps its
  // items, and the tree keeps showing them.
  {
    CMutexLock lock(m_manager.GetMutex());
    if (m_manager.FindSite(site) < 0) return;
    NoteSiteGone(site);
    if (!m_manager.RemoveSite(site, force)) {
      m_gone.erase(site);
      return;
    }
  }
  delete FindSiteNode(site);
  emit queueChanged(Save::kByEngine);
}

void CFtpTreeView::OnUrlFound(const QString& url, const CItemOrigin& origin) {
  InsertUrl(url, Save::kByEngine, origin);
}

// --- Delete --------------------------------------------------------------------

void CFtpTreeView::DeleteSelected() {
  QTreeWidgetItem* node = currentItem();
  if (node && node->isSelected()) DeleteNode(node);
}

void CFtpTreeView::DeleteNode(QTreeWidgetItem* node) {
  const NodeKind kind = KindOf(node);
  // The node may go while an item waits: take what it stands for first.
  std::vector<CFileInfo*> items;
  if (kind == NodeKind::kDirectory) {
    for (int i = 0; i < node->childCount(); ++i)
      if (CFileInfo* item = ItemOf(node->child(i))) items.push_back(item);
  }
  if (CFileInfo* item = ItemOf(node)) items.push_back(item);
  CSiteInfo* site = kind == NodeKind::kSite ? SiteOf(node) : nullptr;
  RunDeletion([&] {
    if (site) DeleteSite(site);
    for (CFileInfo* item : items) DeleteItem(item);
  });
}

void CFtpTreeView::RunDeletion(const std::function<void()>& deletion) {
  if (m_bDeleting) return;
  m_bDeleting = true;
  m_gone.clear();
  UpdateActions();
  deletion();
  m_bDeleting = false;
  m_gone.clear();
  UpdateActions();
}

void CFtpTreeView::WaitWhile(const std::function<bool()>& busy) {
  while (busy()) PumpFor(kDeletePauseMs, [&] { return !busy(); });
}

void CFtpTreeView::DeleteSite(CSiteInfo* site) {
  for (;;) {
    if (IsGone(site) || m_manager.FindSite(site) < 0) return;
    site->AbortAll();
    // A fetched item or the retired site itself may go meanwhile.
    WaitWhile([&] { return !IsGone(site) && site->IsBusy(); });
    if (IsGone(site)) return;
    CMutexLock lock(m_manager.GetMutex());
    if (m_manager.FindSite(site) < 0) return;
    NoteSiteGone(site);
    // The scheduler may have handed out another item since: abort that too.
    if (m_manager.RemoveSite(site, true)) break;
    m_gone.erase(site);
  }
  delete FindSiteNode(site);
  emit queueChanged(Save::kByUser);
}

void CFtpTreeView::DeleteItem(CFileInfo* item) {
  for (;;) {
    if (IsGone(item) || !m_manager.FindSiteOfItem(item)) return;
    LockedWrite(item->m_hMutex, item->m_bAbort, true);
    WaitWhile([&] { return !IsGone(item) && LockedRead(item->m_hMutex, item->m_bAssigned); });
    if (IsGone(item)) return;
    CMutexLock lock(m_manager.GetMutex());
    CSiteInfo* site = m_manager.FindSiteOfItem(item);
    if (!site) return;
    if (LockedRead(item->m_hMutex, item->m_bAssigned)) continue;
    RemoveItemNodes(site, item);
    m_gone.insert(item);
    m_manager.RemoveQueueItem(site, item);
    break;
  }
  emit queueChanged(Save::kByUser);
}

bool CFtpTreeView::ReplaceUrl(const QString& oldUrl, const QString& newUrl) {
  CUrlParts oldParts, newParts;
  if (!ParseUrl(newUrl.toStdString(), newParts)) return false;
  // The dialog shows a hidden password in place of the real one: left as it
  // was, it stands for that one.
  if (ParseUrl(oldUrl.toStdString(), oldParts) && newParts.password == kHiddenPassword &&
      newParts.user == oldParts.user)
    newParts.password = oldParts.password;
  // Looked up by its URL: the item the dialog was opened for may have been
  // fetched meanwhile.
  CFileInfo* old = nullptr;
  {
    CMutexLock lock(m_manager.GetMutex());
    for (int s = 0; CSiteInfo* site = m_manager.GetSiteAt(s); ++s)
      for (int i = 0; i < site->GetItemCount() && !old; ++i)
        if (QString::fromStdString(site->BuildUrlAt(i)) == oldUrl) old = site->GetItemAt(i);
  }
  CFileInfo* item = InsertParts(newParts, Save::kByUser);
  if (!item) return false;
  // An edited item, given up or not, is tried again from its first try.
  RetryItem(item);
  // An equivalent URL names the same item, which stays as it is.
  if (old && item != old) RunDeletion([&] { DeleteItem(old); });
  return true;
}

// --- user input --------------------------------------------------------------

void CFtpTreeView::RetryItem(CFileInfo* item) {
  if (!item) return;
  {
    CMutexLock lock(m_manager.GetMutex());
    CSiteInfo* site = nullptr;
    for (int s = 0; CSiteInfo* each = m_manager.GetSiteAt(s); ++s)
      if (each->HasItem(item)) site = each;
    if (!site) return;
    MakeEligibleAgain(*site, *item);
  }
  m_manager.GetParams().Wake();
  RefreshStates();
  emit queueChanged(Save::kByUser);
}

void CFtpTreeView::UpdateActions() {
  QTreeWidgetItem* node = currentItem();
  const bool selected = node && node->isSelected() && !m_bDeleting;
  m_actDelete->setEnabled(selected);
  m_actEditUrl->setEnabled(selected && ItemOf(node));
}

void CFtpTreeView::OnEditUrl() {
  QTreeWidgetItem* node = currentItem();
  if (node && node->isSelected()) EditNode(node);
}

void CFtpTreeView::EditNode(QTreeWidgetItem* node) {
  CFileInfo* item = ItemOf(node);
  QString url, shown;
  {
    // Taken and let go before anyone asks the user: the scheduler needs the
    // lock to go on.
    CMutexLock lock(m_manager.GetMutex());
    CSiteInfo* site = item ? m_manager.FindSiteOfItem(item) : nullptr;
    if (!site) return;
    url = QString::fromStdString(site->BuildUrl(item));
    shown = QString::fromStdString(site->BuildShownUrl(item, false));
  }
  emit editUrlRequested(url, shown);
}

void CFtpTreeView::mousePressEvent(QMouseEvent* event) {
  // A right click makes the row under the pointer the current one, so that
  // its menu and the commands act on it.
  if (event->button() == Qt::RightButton) {
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (node) setCurrentItem(MenuNodeOf(node));
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

QTreeWidgetItem* CFtpTreeView::MenuNodeOf(QTreeWidgetItem* node) {
  // A status line belongs to its file.
  return node && KindOf(node) == NodeKind::kStatus ? node->parent() : node;
}

void CFtpTreeView::contextMenuEvent(QContextMenuEvent* event) {
  const bool byMouse = event->reason() == QContextMenuEvent::Mouse;
  QTreeWidgetItem* node = MenuNodeOf(byMouse ? itemAt(event->pos()) : currentItem());
  if (!node) return;
  setCurrentItem(node);
  // The menu acts on the node it was opened on, if that is still there when
  // a command is chosen (the engine may remove it meanwhile).
  const QPersistentModelIndex target(indexFromItem(node));
  QMenu menu(this);
  menu.setAccessibleName(QStringLiteral("Queue menu"));
  QAction* edit = menu.addAction(m_actEditUrl->text());
  edit->setEnabled(ItemOf(node) && !m_bDeleting);
  QAction* retry = menu.addAction(QStringLiteral("&Retry"));
  retry->setEnabled(ItemOf(node) && LockedRead(ItemOf(node)->m_hMutex, ItemOf(node)->m_nFailedTries) > 0);
  QAction* remove = menu.addAction(m_actDelete->text());
  remove->setEnabled(!m_bDeleting);
  menu.addSeparator();
  QAction* openFolder = menu.addAction(QStringLiteral("Open &Folder"));
  const QPoint where = byMouse ? event->globalPos() : viewport()->mapToGlobal(visualRect(indexFromItem(node)).center());
  QAction* chosen = menu.exec(where);
  QTreeWidgetItem* still = target.isValid() ? itemFromIndex(target) : nullptr;
  if (!chosen || !still) return;
  if (chosen == edit) EditNode(still);
  if (chosen == retry) RetryItem(ItemOf(still));
  if (chosen == remove) DeleteNode(still);
  if (chosen == openFolder) OpenFolder(NodeFolder(still));
}

QString CFtpTreeView::NodeFolder(const QTreeWidgetItem* node) const {
  const QTreeWidgetItem* dir = KindOf(node) == NodeKind::kFile ? node->parent() : node;
  const QTreeWidgetItem* root = dir->parent() ? dir->parent() : dir;
  const QString remoteDir = KindOf(dir) == NodeKind::kDirectory ? dir->text(0) : QStringLiteral("/");
  return QueueFolder(m_manager, *SiteOf(root), remoteDir);
}

bool CFtpTreeView::OnDrop(const QMimeData* data) {
  for (const QString& url : DroppedUrls(data)) {
    const QString listFile = LocalListFile(url);
    if (!listFile.isEmpty()) {
      emit listFileDropped(listFile);
    } else {
      InsertUrl(url, Save::kByUser);
    }
  }
  return true;
}

bool CFtpTreeView::OnDrop(const QMimeData* data, Qt::DropAction, const QPoint&) { return OnDrop(data); }
