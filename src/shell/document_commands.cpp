#include "shell/document_commands.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "shell/command_action.h"
#include "shell/ferrow_doc.h"

namespace {

const QString kFilter = QStringLiteral("Ferrow Files (*.ftp)");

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
                             QStringLiteral("Save the active document with a new name\nSave As"))) {
  connect(m_actNew, &QAction::triggered, this, &CDocumentCommands::OnNew);
  connect(m_actOpen, &QAction::triggered, this, &CDocumentCommands::OnOpen);
  connect(m_actSave, &QAction::triggered, this, &CDocumentCommands::Save);
  connect(m_actSaveAs, &QAction::triggered, this, &CDocumentCommands::SaveAs);
}

void CDocumentCommands::AttachRecentFiles(QMenu* menu, QAction* before) {
  connect(menu, &QMenu::aboutToShow, this, [this, menu, before] { FillRecentFiles(menu, before); });
  FillRecentFiles(menu, before);
}

void CDocumentCommands::FillRecentFiles(QMenu* menu, QAction* before) {
  qDeleteAll(m_recentActions);
  m_recentActions.clear();
  const QStringList& files = m_recent.Files();
  for (int i = 0; i < files.size(); ++i) {
    auto* action = NewCommand(menu, QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(files[i])),
                              QStringLiteral("Open this document"));
    const QString path = files[i];
    connect(action, &QAction::triggered, this, [this, path] { OpenFile(path); });
    menu->insertAction(before, action);
    m_recentActions << action;
  }
  if (!files.isEmpty()) m_recentActions << menu->insertSeparator(before);
}

void CDocumentCommands::OnNew() { m_doc.NewDocument(); }

void CDocumentCommands::OnOpen() {
  const QString path = QFileDialog::getOpenFileName(m_window, QStringLiteral("Open"), QString(), kFilter);
  if (!path.isEmpty()) OpenFile(path);
}

bool CDocumentCommands::OpenFile(const QString& path) {
  QString error;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!m_doc.OpenListFile(absolute, &error)) {
    if (!QFileInfo::exists(absolute)) m_recent.Remove(absolute);
    ShowError(error);
    return false;
  }
  m_recent.Add(absolute);
  if (m_doc.IsLockedByOther()) ShowError(InUseMessage(absolute));
  return true;
}

void CDocumentCommands::SaveAfterChange(bool byUser) {
  if (!byUser) {
    QString error;
    const CFerrowDoc::SaveResult result = m_doc.SaveToCurrentFile(&error);
    if (result == CFerrowDoc::SaveResult::NeedsPath) emit unsavedChange(QStringLiteral("The queue is not saved."));
    if (result == CFerrowDoc::SaveResult::Failed) emit unsavedChange(error);
    return;
  }
  Save();
}

bool CDocumentCommands::Save() {
  QString error;
  switch (m_doc.SaveToCurrentFile(&error)) {
    case CFerrowDoc::SaveResult::Saved:
      return true;
    case CFerrowDoc::SaveResult::NeedsPath:
      return SaveAs();
    case CFerrowDoc::SaveResult::Failed:
      ShowError(error);
      return false;
  }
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
