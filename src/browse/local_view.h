#pragma once
// The "Local HDD" pane: the folders and files of the local disk with their
// sizes and dates, a list of the machine's mount points to jump to, and the
// other end of the manual transfers. Its selected files drag as "file://"
// items onto the remote pane (upload) or the queue; rows of the remote pane
// dropped on it are downloaded into the folder it shows. The same transfers
// have keys and a context menu; the path field takes a typed folder; the
// rows follow the folder's changes on disk by themselves.
//
// The pane keeps its own current folder: it never changes the working
// directory of the process, which other parts of the program rely on.
#include <QString>
#include <QStringList>

#include "browse/ctrl_list_view.h"
#include "browse/view_drop_target.h"

class CFolderWatch;
class CManFtpView;
class CPaneCommands;
class CPathField;
class QComboBox;
class QLineEdit;

class CLocalView : public CCtrlListView {
  Q_OBJECT

 public:
  // Starts in the working directory the process has now.
  explicit CLocalView(QWidget* parent = nullptr);
  ~CLocalView() override;

  void SetRemoteView(CManFtpView* remote) { m_pRemote = remote; }

  // The folder shown, absolute.
  QString GetFolder() const { return m_strFolder; }
  // Shows `path` (absolute, or relative to the folder shown) when it is a
  // folder that can be entered; otherwise the pane stays where it was. Lists
  // again either way; returns whether the folder changed.
  bool ChangeFolder(const QString& path);
  // Why `path` (as ChangeFolder takes it) cannot be entered; empty when it can.
  QString WhyNotEnterable(const QString& path) const;
  // The path field's Enter: goes to `path`, or says why not.
  QString GoTo(const QString& path);
  // Rows from the folder shown: the ".." row, then every entry (hidden ones
  // too), folders first.
  void ListDirectory();
  // Lists again, keeping the selection, the current row and the scrolling:
  // F5, and what the pane does by itself when its folder changes on disk.
  void Refresh();
  // Mount points of the machine (the list stands where drive letters would).
  void FillMountList();

  // Drops are taken only while a drag from the remote pane lasts.
  void EnableDrop(bool enable);
  bool IsDropEnabled() const { return m_bDropEnabled; }

  // A double click on a row: a folder (or "..") is entered.
  void OnDoubleClick(int row);
  // Enter on a row: as a double click on the current row. Backspace: "..".
  void OpenCurrentRow();
  void GoUp();
  // Uploads the selected files into the remote pane's folder (folders and
  // the ".." row are left out), as a drag onto the remote pane does.
  void UploadSelection();
  bool CanUpload() const;
  // A mount point chosen from the list.
  void OnMountChosen(int index);
  // The "file://" items of the selected rows, first to last, ".." left out.
  QStringList DragItems() const;
  // Remote items: the file each one names is downloaded from the remote
  // pane's current folder into the folder shown.
  bool OnDrop(const QMimeData* data, Qt::DropAction action, const QPoint& point) override;

  QComboBox* MountList() const { return m_pMounts; }
  QLineEdit* PathEdit() const;
  CPaneCommands& Commands() const { return *m_pCommands; }

 private:
  void OnBeginDrag();
  void AddCommands();
  QStringList SelectedFilePaths() const;
  void SelectMountOf(const QString& folder);
  QString PathOf(const QString& name) const;

  CManFtpView* m_pRemote = nullptr;
  CViewDropTarget m_dropTarget;
  bool m_bDropEnabled = false;
  QString m_strFolder;
  QComboBox* m_pMounts;
  CPathField* m_pPathEdit;
  CFolderWatch* m_pWatch;
  CPaneCommands* m_pCommands = nullptr;
};
