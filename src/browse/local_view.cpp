/*
 * Shows the local file system as a file pane: a mount chooser and a path field above a list of the
 * folder held in m_strFolder. Moves between folders go through ChangeFolder, which relists with
 * ListDirectory whether or not the move worked; ListDirectory fills the rows, updates the path
 * field and mount chooser, and re-arms the folder watch, whose changed signal calls Refresh.
 * Uploads, drags out and drops in all go through m_pRemote and do nothing without it; uploads and
 * drags also need it connected.
 */
#include "browse/local_view.h"

#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QStorageInfo>
#include <algorithm>

#include "browse/accessibility.h"
#include "browse/art.h"
#include "browse/drag_text.h"
#include "browse/folder_watch.h"
#include "browse/list_entry.h"
#include "browse/man_ftp_view.h"
#include "browse/pane_commands.h"
#include "browse/path_field.h"
#include "browse/selection_keeper.h"
#include "browse/wait_cursor.h"

namespace {

// Whether `folder` is `root` or lies below it.
bool IsUnder(const QString& folder, const QString& root) {
  // Root "/" holds every folder; any other root needs an exact match or a slash after it, so
  // "/home" does not count as under "/ho".
  if (root == QLatin1String("/")) return true;
  return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

}  // namespace

CLocalView::CLocalView(QWidget* parent)
    : CCtrlListView(parent),
      m_strFolder(QDir::currentPath()),
      m_pMounts(new QComboBox),
      m_pPathEdit(new CPathField([this](const QString& path) { return GoTo(path); })),
      m_pWatch(new CFolderWatch(this)) {
  SetCaption(QStringLiteral("Local HDD"));
  // Some mount points have long names; the path beside it gets the room.
  m_pMounts->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_pMounts->setMinimumContentsLength(8);
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(2, 2, 4, 2);
  row->addWidget(m_pMounts);
  row->addWidget(m_pPathEdit, 1);
  SetBar(bar);
  connect(m_pMounts, &QComboBox::activated, this, &CLocalView::OnMountChosen);

  // The columns must exist before ListDirectory writes sizes and dates into columns 1 and 2.
  AddFileColumns(*this);
  CDrawListCtrl& list = GetListCtrl();
  connect(&list, &CDrawListCtrl::beginDrag, this, &CLocalView::OnBeginDrag);
  connect(&list, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { OnDoubleClick(index.row()); });
  connect(m_pWatch, &CFolderWatch::changed, this, &CLocalView::Refresh);
  AddCommands();

  // This first listing runs while the mount list is still empty, so its SelectMountOf matches
  // nothing; FillMountList selects the mount afterwards.
  ListDirectory();
  FillMountList();
}

// Clears the rows, which frees the entries they own.
CLocalView::~CLocalView() { ClearRows(this); }

QLineEdit* CLocalView::PathEdit() const { return m_pPathEdit; }

void CLocalView::AddCommands() {
  m_pCommands = new CPaneCommands(GetListCtrl());
  m_pCommands->AddMoves([this] { OpenCurrentRow(); }, [this] { GoUp(); });
  m_pCommands->Add(QStringLiteral("Upload"), {QKeySequence(Qt::CTRL | Qt::Key_U)}, [this] { UploadSelection(); },
                   [this] { return CanUpload(); });
  m_pCommands->AddSeparator();
  m_pCommands->Add(QStringLiteral("Refresh"), {Qt::Key_F5}, [this] { Refresh(); });
}

QString CLocalView::PathOf(const QString& name) const { return QDir(m_strFolder).filePath(name); }

QString CLocalView::WhyNotEnterable(const QString& path) const {
  // PathOf resolves a relative name against the current folder and cleanPath folds "..", so ".."
  // gives the parent. Checks run in order, and the first one that fails is reported.
  const QFileInfo target(QDir::cleanPath(PathOf(path)));
  const QString shown = QDir::toNativeSeparators(target.absoluteFilePath());
  if (!target.exists()) return QStringLiteral("There is no folder \"%1\".").arg(shown);
  if (!target.isDir()) return QStringLiteral("\"%1\" is a file, not a folder.").arg(shown);
  // Entering needs execute permission to open the folder and read permission to list it.
  if (!target.isExecutable() || !target.isReadable())
    return QStringLiteral("The folder \"%1\" cannot be opened: permission denied.").arg(shown);
  return QString();
}

QString CLocalView::GoTo(const QString& path) {
  QString expanded = path;
  // Only a leading "~" is expanded, to the home folder; a form such as "~name" stays as typed.
  if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
    expanded.replace(0, 1, QDir::homePath());
  const QString why = WhyNotEnterable(expanded);
  if (why.isEmpty()) ChangeFolder(expanded);
  return why;
}

bool CLocalView::ChangeFolder(const QString& path) {
  const QFileInfo target(QDir::cleanPath(PathOf(path)));
  const bool enterable = target.isDir() && target.isExecutable();
  // A refused target leaves m_strFolder as it was, yet the listing below still runs.
  if (enterable) m_strFolder = target.absoluteFilePath();
  ListDirectory();
  return enterable;
}

void CLocalView::ListDirectory() {
  CWaitCursor wait;
  CDrawListCtrl& list = GetListCtrl();
  // The old rows and their entries go before the parent row and the new entries are added.
  ClearRows(this);
  m_pPathEdit->ShowPath(m_strFolder);
  SelectMountOf(m_strFolder);

  InsertParentRow(*this);
  const QFileInfoList entries =
      QDir(m_strFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  QStringList files;
  for (const QFileInfo& info : entries) {
    auto entry = std::make_unique<CListEntry>();
    entry->m_strName = info.fileName().toStdString();
    entry->m_bDirectory = info.isDir();
    // Each row goes in at the top; the order does not matter, as SortItems reorders all rows.
    // Directories get no size or date.
    const int row = list.InsertItem(0, info.fileName(), info.isDir() ? kCellFolder : kCellFile, std::move(entry));
    if (info.isDir()) continue;
    files << info.fileName();
    // A negative size from QFileInfo is shown as 0.
    list.SetItemText(row, 1, FormatSize(static_cast<std::uint64_t>(std::max<qint64>(info.size(), 0))));
    list.SetItemText(row, 2, FormatDate(info.lastModified().toLocalTime()));
  }
  list.SortItems();
  // Only files are watched by name; subfolders are seen only through the watch on the folder
  // itself.
  m_pWatch->Watch(m_strFolder, files);
}

void CLocalView::Refresh() {
  CSelectionKeeper keep(*this);
  ListDirectory();
}

void CLocalView::FillMountList() {
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    if (volume.isValid() && volume.isReady()) roots << volume.rootPath();
  roots.removeDuplicates();
  roots.sort();
  m_pMounts->clear();
  m_pMounts->addItems(roots);
  SelectMountOf(m_strFolder);
}

// The mount point the folder lies on: the longest root above it.
void CLocalView::SelectMountOf(const QString& folder) {
  // Example: for folder "/mnt/usb/docs" both "/" and "/mnt/usb" match, and the longer "/mnt/usb"
  // wins. With no match, index -1 leaves the chooser with no current item.
  int best = -1;
  for (int i = 0; i < m_pMounts->count(); ++i) {
    const QString root = m_pMounts->itemText(i);
    if (IsUnder(folder, root) && (best < 0 || root.size() > m_pMounts->itemText(best).size())) best = i;
  }
  m_pMounts->setCurrentIndex(best);
  m_pMounts->setAccessibleName(m_pMounts->currentText());
}

void CLocalView::OnMountChosen(int index) {
  if (index >= 0) ChangeFolder(m_pMounts->itemText(index));
}

void CLocalView::OnDoubleClick(int row) {
  const CListEntry* entry = GetListCtrl().GetEntry(row);
  // Only directory rows open; files, and a row index with no entry, are ignored.
  if (!entry || !entry->m_bDirectory) return;
  const QString name = QString::fromStdString(entry->m_strName);
  const QString why = WhyNotEnterable(name);
  if (!why.isEmpty()) m_pPathEdit->TellRefused(why);
  ChangeFolder(name);  // lists again either way: the folder may have gone
}

void CLocalView::OpenCurrentRow() { OnDoubleClick(GetListCtrl().currentIndex().row()); }

void CLocalView::GoUp() { ChangeFolder(QString::fromLatin1(kParentName)); }

QStringList CLocalView::SelectedFilePaths() const {
  QStringList paths;
  for (const CListEntry* entry : SelectedEntries(*this))
    if (!entry->m_bDirectory) paths << PathOf(QString::fromStdString(entry->m_strName));
  return paths;
}

bool CLocalView::CanUpload() const {
  // Upload needs a remote pane that is connected and idle, and at least one selected file.
  return m_pRemote && m_pRemote->IsConnected() && !m_pRemote->IsBusy() && !SelectedFilePaths().isEmpty();
}

void CLocalView::UploadSelection() {
  if (m_pRemote) m_pRemote->UploadFiles(SelectedFilePaths());
}

// --- drag and drop -----------------------------------------------------------

QStringList CLocalView::DragItems() const {
  QStringList items;
  for (const CListEntry* entry : SelectedEntries(*this))
    items << LocalFileItem(PathOf(QString::fromStdString(entry->m_strName)));
  return items;
}

void CLocalView::OnBeginDrag() {
  const QStringList items = DragItems();
  // No drag starts without a connected remote pane or with nothing selected.
  if (!m_pRemote || !m_pRemote->IsConnected() || items.isEmpty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(NewDragData(items));
  // Local files are only ever copied, whatever the target makes of the drop.
  drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

void CLocalView::EnableDrop(bool enable) {
  // A repeated call with the same value does nothing, so the viewport is never registered or
  // revoked twice.
  if (enable == m_bDropEnabled) return;
  m_bDropEnabled = enable;
  QWidget* viewport = GetListCtrl().viewport();
  if (enable)
    m_dropTarget.Register(viewport);
  else
    m_dropTarget.Revoke(viewport);
}

bool CLocalView::OnDrop(const QMimeData* data, Qt::DropAction, const QPoint&) {
  if (!data) return false;
  // The folder is converted to the local file name encoding for the std::string destination of the
  // download.
  const std::string destination = QFile::encodeName(m_strFolder).toStdString();
  for (const QString& item : SplitDragItems(data->text())) {
    CUrlParts remote;
    // Items that do not name a remote file, or name one with an empty name, are skipped.
    if (RemoteOfItem(item, remote) && !remote.name.empty() && m_pRemote) m_pRemote->Download(remote.name, destination);
    ListDirectory();
  }
  // Returns true for any non-null data, even when no item was downloaded.
  return true;
}
