/*
 * Carries out the File menu's commands on the CFerrowDoc and paces the saves that follow engine
 * changes. A change by the user is saved at once through Save, which falls back to Save As when
 * the document has no path. An engine change starts a single-shot timer, and further changes while
 * it runs join that same save. SaveEngineChanges writes without any dialog, reports what it could
 * not save through unsavedChange, and times each save so that the next wait grows with it.
 */
#include "shell/document_commands.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>

#include "shell/command_action.h"
#include "shell/ferrow_doc.h"

namespace {

const QString kFilter = QStringLiteral("Ferrow Files (*.ftp)");

// The least wait of engine changes for their save, and the wait in lengths
// of the last save.
constexpr int kEngineSaveFloorMs = 250;
// Example: a last save of 100 ms makes the next wait 900 ms, while one of 10 ms leaves the floor
// of 250 ms.
constexpr int kEngineSavePauseFactor = 9;

}  // namespace

CDocumentCommands::CDocumentCommands(CFerrowDoc& doc, QWidget* window)
    : QObject(window),
      m_doc(doc),
      m_window(window),
      m_actNew(NewCommand(this, QStringLiteral("&New"), QStringLiteral("Create a new document\nNew"),
                          QKeySequence(Qt::CTRL | Qt::Key_N))),
      m_actOpen(NewCommand(this, QStringLiteral("&Open..."), QStringLiteral("Open an existing document\nOpen"),
                           QKeySequence(Qt::CTRL | Qt::Key_O))),
      m_actSave(NewCommand(this, QStringLiteral("&Save"), QStringLiteral("Save the active document\nSave"),
                           QKeySequence(Qt::CTRL | Qt::Key_S))),
      m_actSaveAs(NewCommand(this, QStringLiteral("Save &As..."),
                             QStringLiteral("Save the active document with a new name\nSave As"))),
      m_pEngineSaveTimer(new QTimer(this)) {
  m_pEngineSaveTimer->setSingleShot(true);
  connect(m_pEngineSaveTimer, &QTimer::timeout, this, &CDocumentCommands::SaveEngineChanges);
  connect(m_actNew, &QAction::triggered, this, &CDocumentCommands::OnNew);
  connect(m_actOpen, &QAction::triggered, this, &CDocumentCommands::OnOpen);
  connect(m_actSave, &QAction::triggered, this, &CDocumentCommands::Save);
  connect(m_actSaveAs, &QAction::triggered, this, &CDocumentCommands::SaveAs);
}

void CDocumentCommands::AttachRecentFiles(QMenu* menu, QAction* before) {
  // Rebuilt on each showing, so the menu follows files added to or removed from the list since.
  connect(menu, &QMenu::aboutToShow, this, [this, menu, before] { FillRecentFiles(menu, before); });
  FillRecentFiles(menu, before);
}

void CDocumentCommands::FillRecentFiles(QMenu* menu, QAction* before) {
  // Deletes the actions and the separator of the last fill; a deleted QAction leaves the menu.
  qDeleteAll(m_recentActions);
  m_recentActions.clear();
  const QStringList& files = m_recent.Files();
  for (int i = 0; i < files.size(); ++i) {
    // Numbered from 1, with the digit as mnemonic: "&1 " before the first file.
    auto* action = NewCommand(menu, QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(files[i])),
                              QStringLiteral("Open this document"));
    // Each action captures its own path.
    const QString path = files[i];
    connect(action, &QAction::triggered, this, [this, path] { OpenFile(path); });
    menu->insertAction(before, action);
    m_recentActions << action;
  }
  // A separator is added only when there is at least one file. It is kept in the list, so the next
  // fill deletes it as well.
  if (!files.isEmpty()) m_recentActions << menu->insertSeparator(before);
}

void CDocumentCommands::OnNew() { m_doc.NewDocument(); }

void CDocumentCommands::OnOpen() {
  const QString path = QFileDialog::getOpenFileName(m_window, QStringLiteral("Open"), QString(), kFilter);
  if (!path.isEmpty()) OpenFile(path);
}

bool CDocumentCommands::OpenFile(const QString& path) {
  QString error;
  // Made absolute, so the recent list holds one entry per file however it was named.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!m_doc.OpenListFile(absolute, &error)) {
    // A file that failed and no longer exists leaves the recent list, while one that exists but
    // could not be read stays.
    if (!QFileInfo::exists(absolute)) m_recent.Remove(absolute);
    ShowError(error);
    return false;
  }
  m_recent.Add(absolute);
  // The file is opened and queued even when another holder has it; the user only gets a warning.
  if (m_doc.IsLockedByOther()) ShowError(InUseMessage(absolute));
  return true;
}

void CDocumentCommands::SaveAfterChange(bool byUser) {
  if (byUser) {
    Save();
  } else if (!m_pEngineSaveTimer->isActive()) {
    m_pEngineSaveTimer->start(PaceOfEngineSaves());
  }
}

void CDocumentCommands::SavePendingChanges() {
  if (HasPendingChanges()) SaveEngineChanges();
}

// Changes are pending exactly while the timer runs; every save stops it.
bool CDocumentCommands::HasPendingChanges() const { return m_pEngineSaveTimer->isActive(); }

int CDocumentCommands::PaceOfEngineSaves() const {
  return static_cast<int>(std::max<qint64>(kEngineSaveFloorMs, kEngineSavePauseFactor * m_nLastSaveMs));
}

void CDocumentCommands::SaveEngineChanges() {
  // Stopped first, so that a direct call through SavePendingChanges leaves no second save due.
  m_pEngineSaveTimer->stop();
  QString error;
  QElapsedTimer clock;
  clock.start();
  const CFerrowDoc::SaveResult result = m_doc.SaveToCurrentFile(&error);
  // Failed saves are timed as well and set the next pace.
  m_nLastSaveMs = clock.elapsed();
  // No dialog may open here, so a missing path is only reported.
  if (result == CFerrowDoc::SaveResult::NeedsPath) emit unsavedChange(QStringLiteral("The queue is not saved."));
  if (result == CFerrowDoc::SaveResult::Failed) emit unsavedChange(error);
}

bool CDocumentCommands::Save() {
  QString error;
  // This save writes whatever engine changes were waiting too.
  m_pEngineSaveTimer->stop();
  switch (m_doc.SaveToCurrentFile(&error)) {
    case CFerrowDoc::SaveResult::Saved:
      return true;
    case CFerrowDoc::SaveResult::NeedsPath:
      return SaveAs();
    case CFerrowDoc::SaveResult::Failed:
      ShowError(error);
      return false;
  }
  // Reached only for a result outside the three cases above.
  return false;
}

bool CDocumentCommands::SaveAs() {
  QFileDialog dialog(m_window, QStringLiteral("Save As"), m_doc.GetPathName(), kFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("ftp"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  QString error;
  const QString path = dialog.selectedFiles().first();
  if (!m_doc.SaveAs(path, &error)) {
    ShowError(error);
    return false;
  }
  m_recent.Add(m_doc.GetPathName());
  return true;
}

void CDocumentCommands::ShowError(const QString& text) const {
  QMessageBox::warning(m_window, QStringLiteral("Ferrow"), text);
}
