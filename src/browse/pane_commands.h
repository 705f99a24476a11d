#pragma once
// The commands of a file pane, reached three ways with the same effect: a key
// while the pane's list has the focus, the pane's context menu, and (for the
// transfers) a drag. A right click on a row that is not selected selects it
// first, so the menu always acts on the rows it was opened on; a right click
// below the rows keeps the selection.
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <functional>

class QAbstractItemView;
class QAction;
class QMenu;
class QPoint;

class CPaneCommands : public QObject {
  Q_OBJECT

 public:
  // The commands live on `list` (and go with it).
  explicit CPaneCommands(QAbstractItemView& list);

  // A command with its menu text and keys; `enabled` (optional) says whether
  // it can run now, checked when the menu opens and before a key runs it.
  QAction* Add(const QString& text, const QList<QKeySequence>& keys, std::function<void()> run,
               std::function<bool()> enabled = {});
  // Starts a new group in the menu.
  void AddSeparator();
  // What every file pane has first: Open (Enter) and Up (Backspace).
  void AddMoves(std::function<void()> open, std::function<void()> up);

  // The menu, as last opened (for tests and screen readers).
  QMenu* Menu() const { return m_pMenu; }

 private:
  void OpenMenu(const QPoint& position);
  void SelectRowUnder(const QPoint& position);
  void UpdateEnabled();

  QAbstractItemView& m_list;
  QMenu* m_pMenu;
  QList<std::pair<QAction*, std::function<bool()>>> m_enablers;
};
