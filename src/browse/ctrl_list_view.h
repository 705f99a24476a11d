#pragma once
// The list pane every list-shaped pane of the window is made of: a caption
// strip, an optional bar of controls under it, and a report list filling the
// rest.
//
// Used directly it is a log pane ("Batch Log", "Manual Log"): MakeLogPane,
// then hand it to the engine as its CLogTarget. Engine threads call LogReply,
// LogCommand and LogStatus; each appends "[thread id] text" in blue, red or
// dark green, and the pane keeps the last m_nMaxLines lines. A line from
// another thread waits in a small queue and is appended, in order, by the
// user-interface thread soon after, together with the lines logged meanwhile
// (a fast batch logs thousands a second; the pane shows them a few times a
// second); no other thread touches the widgets and a caller never waits for
// the window. Whoever hands the pane to the engine
// stops the engine's logging before deleting the pane.
//
// The file panes derive from it: they set the caption and the bar, put
// their own columns in place of "Entry", fill the rows (each owning a CListEntry) and
// override OnDrop.
#include <QColor>
#include <QString>
#include <QWidget>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "browse/draw_list_ctrl.h"
#include "browse/view_drop_target.h"
#include "protocols/log_target.h"

class QLabel;
class QTimer;
class QVBoxLayout;

class CCtrlListView : public QWidget, public CLogTarget, public CDropView {
  Q_OBJECT

 public:
  explicit CCtrlListView(QWidget* parent = nullptr);
  ~CCtrlListView() override;

  // The caption drawn in the strip; also the accessible name of the pane and
  // its list. "NoName" until set.
  void SetCaption(const QString& caption);
  QString GetCaption() const { return m_strCaption; }
  // A small picture at the right end of the caption strip, read out as
  // `name` (the padlock of a protected session, say); a null pixmap removes it.
  void SetCaptionBadge(const QPixmap& badge, const QString& name);
  const QLabel* CaptionBadge() const { return m_pCaptionBadge; }

  // Puts `bar` (a row of controls; the pane takes it over) under the caption
  // strip, replacing any earlier bar. Its own layout decides which control
  // stretches with the pane.
  void SetBar(QWidget* bar);
  QWidget* GetBar() const { return m_pBar; }

  CDrawListCtrl& GetListCtrl() { return *m_pList; }
  const CDrawListCtrl& GetListCtrl() const { return *m_pList; }

  // Height of the caption text in the strip's font, plus 4 with `margin` (the
  // height of the strip).
  int CaptionHeight(bool margin) const;

  // Makes this a log pane: rows in their own colours, the caption given.
  void MakeLogPane(const QString& caption);

  // CLogTarget: safe from any thread.
  void LogReply(const std::string& text) override;
  void LogCommand(const std::string& text) override;
  void LogStatus(const std::string& text) override;

  // CDropView: a plain pane takes no drops.
  bool OnDrop(const QMimeData* data, Qt::DropAction action, const QPoint& point) override;

  // Appends the lines that other threads have logged so far. Runs by itself
  // soon after they log; call it to see them at once.
  void FlushLog();

  // A log pane never holds more lines than this.
  const int m_nMaxLines = 500;
  static inline const QColor kReplyColour{0, 0, 255};
  static inline const QColor kCommandColour{255, 0, 0};
  static inline const QColor kStatusColour{0, 128, 0};

 private:
  struct CLogLine {
    QString text;
    QColor colour;
  };
  void AppendLog(const std::string& text, const QColor& colour);
  void AppendLines(std::deque<CLogLine> lines);
  void FlushLogSoon();

  QString m_strCaption = QStringLiteral("NoName");
  QVBoxLayout* m_pLayout;
  QLabel* m_pCaptionStrip;
  QLabel* m_pCaptionBadge = nullptr;
  QWidget* m_pBar = nullptr;
  CDrawListCtrl* m_pList;

  // Lines from other threads, oldest first, at most m_nMaxLines of them.
  std::mutex m_logMutex;
  std::deque<CLogLine> m_pendingLines;
  bool m_bFlushPosted = false;
  QTimer* m_pFlushTimer;
};

// What the two file panes share.

// Deletes every row of a file pane and the CListEntry each row owns.
void ClearRows(CCtrlListView* pane);
// The columns "Filename", "Size" (right-aligned) and "Date" in place of
// "Entry", the last two as wide as their contents; rows can be dragged.
void AddFileColumns(CCtrlListView& pane);
// The ".." row: a folder shown by the up-arrow alone.
void InsertParentRow(CCtrlListView& pane);
// The entries of the selected rows, top to bottom, the ".." row left out.
std::vector<const CListEntry*> SelectedEntries(const CCtrlListView& pane);
