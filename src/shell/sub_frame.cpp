#include "shell/sub_frame.h"

#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "shell/ftp_tree_view.h"

namespace {

// Tenths of the width of each column, in column order.
constexpr int kColumnShares[] = {4, 3, 3};

}  // namespace

CSubFrame::CSubFrame(CFtpTreeView* queueView, CLocalView* localView, CManFtpView* remoteView, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), m_pQueueView(queueView), m_pLocalView(localView), m_pRemoteView(remoteView) {
  setChildrenCollapsible(false);
  localView->SetRemoteView(remoteView);
  remoteView->SetLocalView(localView);
  addWidget(queueView);
  addWidget(localView);
  addWidget(remoteView);
}

void CSubFrame::showEvent(QShowEvent* event) {
  QSplitter::showEvent(event);
  if (!m_bFirstPaint) return;
  m_bFirstPaint = false;
  QList<int> widths;
  for (int i = 0; i < count() && i < 3; ++i) widths << width() * kColumnShares[i] / 10;
  setSizes(widths);
}
