/*
 * An event filter on the registered widgets answers drag events itself. It accepts every enter and
 * move as a copy, swallows leave, and passes a drop up to the nearest CDropView. The drop is
 * accepted only when that view reports it used.
 */
#include "browse/view_drop_target.h"

#include <QDropEvent>
#include <QWidget>

namespace {

CDropView* FindDropView(QWidget* widget) {
  // The search starts at the widget itself, so a widget that is a CDropView handles its own drops.
  for (; widget; widget = widget->parentWidget())
    if (auto* view = dynamic_cast<CDropView*>(widget)) return view;
  return nullptr;
}

}  // namespace

CViewDropTarget::CViewDropTarget(QObject* parent) : QObject(parent) {}

void CViewDropTarget::Register(QWidget* widget) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
}

void CViewDropTarget::Revoke(QWidget* widget) {
  widget->setAcceptDrops(false);
  widget->removeEventFilter(this);
}

bool CViewDropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      // Returning true stops the event here, so the widget's own drag handling never sees it.
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      CDropView* view = FindDropView(qobject_cast<QWidget*>(watched));
      drop->setDropAction(Qt::CopyAction);
      if (view && view->OnDrop(drop->mimeData(), Qt::CopyAction, drop->position().toPoint()))
        drop->accept();
      else
        drop->ignore();
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}
