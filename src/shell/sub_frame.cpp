/*
 * Lays the queue, local and remote panes side by side in a splitter that cannot collapse any of
 * them, and links the local and remote views to each other.
 */
#include "shell/sub_frame.h"

#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "shell/ftp_tree_view.h"

CSubFrame::CSubFrame(CFtpTreeView* queueView, CLocalView* localView, CManFtpView* remoteView, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), m_pQueueView(queueView), m_pLocalView(localView), m_pRemoteView(remoteView) {
  setChildrenCollapsible(false);
  localView->SetRemoteView(remoteView);
  remoteView->SetLocalView(localView);
  addWidget(queueView);
  addWidget(localView);
  addWidget(remoteView);
}
