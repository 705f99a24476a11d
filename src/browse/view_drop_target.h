#pragma once
// Drag and drop onto a pane: a registered widget accepts whatever is dragged
// over it, as a copy, and hands a drop to the pane that holds it (the nearest
// CDropView among the widget and its parents), which decides what the data
// means. The file panes and the queue tree register their list or tree.
#include <QObject>
#include <QPoint>

class QMimeData;
class QWidget;

// A view that takes drops.
class CDropView {
 public:
  virtual ~CDropView() = default;
  // The dropped data, the drop action (a copy) and the point in the widget
  // that received it. Returns whether the drop was used.
  virtual bool OnDrop(const QMimeData* data, Qt::DropAction action, const QPoint& point) = 0;
};

class CViewDropTarget : public QObject {
  Q_OBJECT

 public:
  explicit CViewDropTarget(QObject* parent = nullptr);

  // Makes `widget` accept drops; for an item view pass its viewport(). Keep
  // the target as long as the widget (a member of the view, say).
  void Register(QWidget* widget);
  // Makes `widget` refuse drops again.
  void Revoke(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
