#include "shell/repaint_cap.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

CRepaintCap::CRepaintCap(QWidget& window, int intervalMs)
    : QObject(&window), m_window(window), m_nIntervalMs(intervalMs), m_pHeldTimer(new QTimer(this)) {
  m_pHeldTimer->setSingleShot(true);
  connect(m_pHeldTimer, &QTimer::timeout, this, &CRepaintCap::ReleaseHeldRepaint);
  window.installEventFilter(this);
}

void CRepaintCap::SetActive(bool active) {
  if (active && !m_bActive) m_sinceRepaint.invalidate();
  m_bActive = active;
  if (!active && IsHolding()) ReleaseHeldRepaint();
}

bool CRepaintCap::IsHolding() const { return m_pHeldTimer->isActive(); }

// Qt asks a window to repaint with one UpdateRequest at a time, and asks
// again only after that one was handled: one held back is the window's whole
// pending repaint, posted again when its time comes.
bool CRepaintCap::eventFilter(QObject* watched, QEvent* event) {
  if (!m_bActive || watched != &m_window || event->type() != QEvent::UpdateRequest) return false;
  if (!m_sinceRepaint.isValid() || m_sinceRepaint.elapsed() >= m_nIntervalMs) {
    m_sinceRepaint.start();
    return false;
  }
  if (!IsHolding()) m_pHeldTimer->start(static_cast<int>(m_nIntervalMs - m_sinceRepaint.elapsed()));
  return true;
}

void CRepaintCap::ReleaseHeldRepaint() {
  m_pHeldTimer->stop();
  m_sinceRepaint.invalidate();
  QCoreApplication::postEvent(&m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
