#pragma once
// Caps how often a window repaints. While a fast batch runs, every fetched
// item changes the queue tree, the log and the totals, and Qt would repaint
// the window after each change: the painting, not the transfers, would set
// the batch's pace. While the cap is on, a repaint comes at most once per
// interval; the changes in between are painted together by the next one.
// Off, the window repaints as Qt asks.
#include <QElapsedTimer>
#include <QObject>

class QTimer;
class QWidget;

class CRepaintCap : public QObject {
  Q_OBJECT

 public:
  CRepaintCap(QWidget& window, int intervalMs);

  // Turning the cap off paints what is held back at once.
  void SetActive(bool active);
  bool IsActive() const { return m_bActive; }
  // A repaint is held back until the interval has passed.
  bool IsHolding() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ReleaseHeldRepaint();

  QWidget& m_window;
  int m_nIntervalMs;
  bool m_bActive = false;
  QElapsedTimer m_sinceRepaint;
  QTimer* m_pHeldTimer;
};
