#pragma once
// The lower row of the main window: the queue tree at the left, with room
// beside it for the local and remote file panes. On its first showing the
// columns share the width 2 : 3 : 3.
#include <QSplitter>

class CFtpTreeView;

class CSubFrame : public QSplitter {
  Q_OBJECT

 public:
  explicit CSubFrame(CFtpTreeView* queueView, QWidget* parent = nullptr);

  CFtpTreeView* GetQueueView() const { return m_pQueueView; }
  // Adds a pane as the next column.
  void AddPane(QWidget* pane);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CFtpTreeView* m_pQueueView;
  bool m_bFirstPaint = true;
};
