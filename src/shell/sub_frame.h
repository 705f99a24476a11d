#pragma once
// The lower row of the main window: the queue tree at the left, the local
// files pane in the middle and the remote files pane at the right. How they
// share the width is the window's placement (window_placement.h).
#include <QSplitter>

class CFtpTreeView;
class CLocalView;
class CManFtpView;

class CSubFrame : public QSplitter {
  Q_OBJECT

 public:
  CSubFrame(CFtpTreeView* queueView, CLocalView* localView, CManFtpView* remoteView, QWidget* parent = nullptr);

  CFtpTreeView* GetQueueView() const { return m_pQueueView; }
  CLocalView* GetLocalView() const { return m_pLocalView; }
  CManFtpView* GetRemoteView() const { return m_pRemoteView; }

 private:
  CFtpTreeView* m_pQueueView;
  CLocalView* m_pLocalView;
  CManFtpView* m_pRemoteView;
};
