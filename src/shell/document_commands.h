#pragma once
// The File menu's commands on the queue document: New, Open (which merges),
// Save, Save As and the recent list files, with the dialogs and messages they
// show. Also the save that follows every change of the queue: only a change
// the user made may ask for a file name; one caused by the engine never opens
// a dialog, and is paced (see SaveAfterChange).
#include <QList>
#include <QObject>

#include "shell/recent_files.h"

class CFerrowDoc;
class QAction;
class QMenu;
class QTimer;
class QWidget;

class CDocumentCommands : public QObject {
  Q_OBJECT

 public:
  CDocumentCommands(CFerrowDoc& doc, QWidget* window);

  QAction* NewAction() const { return m_actNew; }
  QAction* OpenAction() const { return m_actOpen; }
  QAction* SaveAction() const { return m_actSave; }
  QAction* SaveAsAction() const { return m_actSaveAs; }
  // Fills `menu` with the recent list files whenever it is about to show,
  // before `before`.
  void AttachRecentFiles(QMenu* menu, QAction* before);

  // Opens a list file and merges it into the queue; a failure is shown in a
  // message box. The file joins the recent list when it opened.
  bool OpenFile(const QString& path);
  // Saves after a change of the queue. A change the user made is saved at
  // once. Changes the engine makes (items fetched by the hundred a second in
  // a fast batch) are saved together, a little later: after a crash at most
  // the items fetched in that while are queued again, and no queued item is
  // ever missing, as every save writes the whole queue.
  void SaveAfterChange(bool byUser);
  // Saves the changes a paced save still holds back (before the window
  // closes, or when the batch ended).
  void SavePendingChanges();
  bool HasPendingChanges() const;
  // File > Save and File > Save As; false when nothing was written.
  bool Save();
  bool SaveAs();

 signals:
  // A save that could not be done and that no dialog may report.
  void unsavedChange(const QString& text);

 private:
  void OnNew();
  void OnOpen();
  void FillRecentFiles(QMenu* menu, QAction* before);
  void ShowError(const QString& text) const;
  void SaveEngineChanges();

  // How long engine changes wait for their save: the longer of a floor and
  // a multiple of the last save's length, so that a large list file is not
  // rewritten back to back.
  int PaceOfEngineSaves() const;

  CFerrowDoc& m_doc;
  QWidget* m_window;
  CRecentFileList m_recent;
  QList<QAction*> m_recentActions;
  QAction* m_actNew;
  QAction* m_actOpen;
  QAction* m_actSave;
  QAction* m_actSaveAs;
  QTimer* m_pEngineSaveTimer;
  qint64 m_nLastSaveMs = 0;
};
