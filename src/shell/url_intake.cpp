/*
 * Handles URLs that arrive from the command line or from another instance: it queues them in the
 * main window, brings the window forward and shows warnings without blocking.
 */
#include "shell/url_intake.h"

#include <QMessageBox>

#include "engine/download_manager.h"
#include "shell/ferrow_doc.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"

QString QueueUrlsFromOutside(CMainFrame& frame, const QStringList& urls) {
  // A window that may not write its list file does not ask for another one
  // before it is even shown.
  const auto save = frame.GetDocument().IsLockedByOther() ? CFtpTreeView::Save::kByEngine : CFtpTreeView::Save::kByUser;
  // Each refused URL is listed with the engine's reason, one per line.
  QStringList refused;
  for (const QString& url : urls) {
    if (!frame.GetQueueView()->InsertUrl(url, save))
      refused << QStringLiteral("%1: %2").arg(url, QString::fromStdString(WhyNotQueueableUrl(url.toStdString())));
  }
  if (refused.isEmpty()) return QString();
  return QStringLiteral("These URLs were not queued:\n%1").arg(refused.join(QLatin1Char('\n')));
}

void PresentFrame(CMainFrame& frame) {
  // Tray mode is left first; then the minimised flag is cleared while the other state bits, such
  // as maximised, are kept.
  if (frame.IsTrayMode()) frame.ToggleTrayMode();
  frame.setWindowState((frame.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  frame.show();
  frame.raise();
  frame.activateWindow();
}

void ShowWarningLater(QWidget* parent, const QString& text) {
  // Created on the heap and opened window-modal instead of exec'd, so the caller returns at once;
  // WA_DeleteOnClose frees the box once it is dismissed.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ferrow"), text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}
