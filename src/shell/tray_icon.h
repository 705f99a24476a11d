#pragma once
// The icon in the system tray while the window is in tray mode: a tip and an
// icon for the batch's load, a double click to restore the window, and a menu
// of the batch commands.
#include <QObject>

#include "shell/tray_status.h"

class CDownloadManager;
class QAction;
class QMenu;
class QSystemTrayIcon;

class CTrayIcon : public QObject {
  Q_OBJECT

 public:
  struct Commands {
    QAction* addUrl;
    QAction* go;
    QAction* options;
    QAction* path;
    QAction* exit;
  };
  CTrayIcon(const Commands& commands, QObject* parent);
  ~CTrayIcon() override;

  // Whether the desktop shows tray icons at all.
  static bool IsAvailable();

  void Show();
  void Hide();
  bool IsShown() const;
  // Tip and icon from the batch's state now.
  // `percent`: the share of the running batch done, shown first in the tip;
  // -1 leaves it out.
  void Refresh(CDownloadManager& manager, int percent = -1);
  const CTrayStatus& Status() const { return m_status; }
  QSystemTrayIcon& Icon() const { return *m_icon; }

 signals:
  // A double click on the icon, or "Restore" in its menu.
  void restoreRequested();

 private:
  QSystemTrayIcon* m_icon;
  QMenu* m_menu;
  CTrayStatus m_status;
};
