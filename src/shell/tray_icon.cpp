/*
 * Owns the tray icon and its menu. The constructor builds the menu from a bold Restore entry
 * followed by the shared actions passed in. Refresh recomputes the tip and the icon level from the
 * download manager through TrayStatusFor, and m_status keeps the last result for Status().
 */
#include "shell/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "browse/art.h"
#include "engine/download_manager.h"

CTrayIcon::CTrayIcon(const Commands& commands, QObject* parent)
    : QObject(parent), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu) {
  QAction* restore = m_menu->addAction(QStringLiteral("Restore"));
  QFont bold = restore->font();
  bold.setBold(true);
  restore->setFont(bold);
  connect(restore, &QAction::triggered, this, &CTrayIcon::restoreRequested);
  m_menu->addAction(commands.addUrl);
  m_menu->addSeparator();
  m_menu->addAction(commands.go);
  m_menu->addSeparator();
  m_menu->addAction(commands.options);
  m_menu->addAction(commands.path);
  m_menu->addSeparator();
  m_menu->addAction(commands.exit);
  m_icon->setContextMenu(m_menu);
  // Until the first Refresh, the icon shows level 0 and the tip is m_status's empty default.
  m_icon->setIcon(LoadLevelIcon(0));
  m_icon->setToolTip(m_status.tip);
  connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) emit restoreRequested();
  });
}

CTrayIcon::~CTrayIcon() { delete m_menu; }

bool CTrayIcon::IsAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void CTrayIcon::Show() { m_icon->show(); }

void CTrayIcon::Hide() { m_icon->hide(); }

bool CTrayIcon::IsShown() const { return m_icon->isVisible(); }

void CTrayIcon::Refresh(CDownloadManager& manager, int percent) {
  int started = 0, capacity = 0, transferring = 0;
  const bool running = manager.GetStatus(started, capacity, transferring);
  m_status = TrayStatusFor(running, started, capacity, transferring);
  // The percentage is added only while the batch runs. The whole tip is cut to kTrayTipLimit
  // again, so the end of the status text, not the percentage, is what gets lost.
  if (running && percent >= 0) m_status.tip = QStringLiteral("%1% - %2").arg(percent).arg(m_status.tip).left(kTrayTipLimit);
  m_icon->setIcon(LoadLevelIcon(m_status.level));
  m_icon->setToolTip(m_status.tip);
}
