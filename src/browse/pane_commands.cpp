#include "browse/pane_commands.h"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>

CPaneCommands::CPaneCommands(QAbstractItemView& list) : QObject(&list), m_list(list), m_pMenu(new QMenu(&list)) {
  m_pMenu->setAccessibleName(QStringLiteral("Context menu"));
  m_list.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&m_list, &QWidget::customContextMenuRequested, this, &CPaneCommands::OpenMenu);
  // A command greyed in the menu stays reachable by its key afterwards, which
  // checks again when pressed.
  connect(m_pMenu, &QMenu::aboutToHide, this, [this] {
    for (const auto& entry : m_enablers) entry.first->setEnabled(true);
  });}

QAction* CPaneCommands::Add(const QString& text, const QList<QKeySequence>& keys, std::function<void()> run,
                            std::function<bool()> enabled) {
  auto* action = new QAction(text, &m_list);
  action->setShortcuts(keys);
  // Only while the list has the focus: the path field beside it keeps its
  // own Enter and Backspace.
  action->setShortcutContext(Qt::WidgetShortcut);
  // A key runs it without the menu having checked it.
  connect(action, &QAction::triggered, this, [run = std::move(run), enabled] {
    if (!enabled || enabled()) run();
  });
  m_list.addAction(action);
  m_pMenu->addAction(action);
  if (enabled) m_enablers.append({action, std::move(enabled)});
  return action;
}

void CPaneCommands::AddSeparator() { m_pMenu->addSeparator(); }

void CPaneCommands::AddMoves(std::function<void()> open, std::function<void()> up) {
  Add(QStringLiteral("Open"), {Qt::Key_Return, Qt::Key_Enter}, std::move(open));
  Add(QStringLiteral("Up"), {Qt::Key_Backspace}, std::move(up));
  AddSeparator();
}

void CPaneCommands::OpenMenu(const QPoint& position) {
  SelectRowUnder(position);
  UpdateEnabled();
  m_pMenu->popup(m_list.viewport()->mapToGlobal(position));
}

void CPaneCommands::SelectRowUnder(const QPoint& position) {
  const QModelIndex index = m_list.indexAt(position);
  if (!index.isValid() || m_list.selectionModel()->isSelected(index)) return;
  m_list.selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CPaneCommands::UpdateEnabled() {
  for (const auto& [action, enabled] : m_enablers) action->setEnabled(enabled());
}
