/*
 * Builds the panes used by the GUI tests and offers helpers that read and drive them. PanesFixture
 * wires a standalone remote pane, local pane and log pane together, while WindowFixture builds the
 * main frame; both set the client's four timeouts to kClientTimeoutSeconds and point the local
 * pane at the test's folder. The row helpers all go through EntryNames, so RowOf and SelectRows
 * share its row order. Listed adds the pwd, port and list dialogue to a scripted server.
 */
#include "panes_fixture.h"

#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <QTimer>


namespace ferrow::guitest {

PanesFixture::PanesFixture() {
  log.MakeLogPane(QStringLiteral("Manual Log"));
  remote.SetLog(&log);
  remote.GetClient().SetTimeouts(kClientTimeoutSeconds, kClientTimeoutSeconds, kClientTimeoutSeconds,
                                 kClientTimeoutSeconds);
  // Each pane is given the other so transfers between them know their source and target.
  local.SetRemoteView(&remote);
  remote.SetLocalView(&local);
  local.ChangeFolder(m_dir.path());
}

WindowFixture::WindowFixture() : frame(Doc()) {
  Remote().GetClient().SetTimeouts(kClientTimeoutSeconds, kClientTimeoutSeconds, kClientTimeoutSeconds,
                                   kClientTimeoutSeconds);
  Local().ChangeFolder(Dir());
  frame.show();
}

using Script = ferrow::test::ScriptedServer::Script;

// Returns the script so callers can chain more steps; the listing is sent after the 150 reply and
// before 226.
Script& Listed(Script& script, const std::string& pwdReply, const std::string& listing) {
  script.Expect("pwd").SendLine(pwdReply).ExpectMatch(kPortLine).SendLine("200 port ok");
  return script.Expect("list").SendLine("150 here it comes").SendData(listing).SendLine("226 done");
}

bool PanesFixture::Connect(const ferrow::test::TestServer& server, const std::string& user,
                           const std::string& password) {
  remote.Connect(server.Host(), static_cast<std::int32_t>(server.Port()), user, password);
  return remote.IsConnected();
}

QStringList ColumnTexts(const CCtrlListView& pane, int column) {
  QStringList texts;
  const CDrawListCtrl& list = pane.GetListCtrl();
  for (int row = 0; row < list.GetItemCount(); ++row) texts << list.GetItemText(row, column);
  return texts;
}

QStringList EntryNames(const CCtrlListView& pane) {
  QStringList names;
  const CDrawListCtrl& list = pane.GetListCtrl();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    const CListEntry* entry = list.GetEntry(row);
    // A row without an entry still adds an empty name, so indices stay equal to row numbers.
    names << (entry ? QString::fromStdString(entry->m_strName) : QString());
  }
  return names;
}

// Gives -1 when no row has that name.
int RowOf(const CCtrlListView& pane, const QString& name) { return EntryNames(pane).indexOf(name); }

void SelectRows(CCtrlListView& pane, const QStringList& names) {
  CDrawListCtrl& list = pane.GetListCtrl();
  // Earlier selections are dropped; names not found are skipped without error.
  list.clearSelection();
  for (const QString& name : names) {
    const int row = RowOf(pane, name);
    if (row >= 0)
      list.selectionModel()->select(list.model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

QStringList LogLines(CCtrlListView& log) {
  // Flushed first so lines still buffered show up in the pane's rows.
  log.FlushLog();
  return ColumnTexts(log);
}

std::unique_ptr<QMimeData> TextData(const QString& text) {
  auto data = std::make_unique<QMimeData>();
  data->setText(text);
  return data;
}

bool HasLine(const QStringList& lines, const QString& needle) {
  for (const QString& line : lines)
    if (line.contains(needle)) return true;
  return false;
}

bool AbortUnderWay(CManFtpView& remote, const std::function<void()>& transfer) {
  CFileTransferDlg& dialog = remote.GetTransferDialog();
  bool aborted = false;
  QTimer abortWhenUnderWay;
  QObject::connect(&abortWhenUnderWay, &QTimer::timeout, [&] {
    const QString text = dialog.GetProgressText();
    // Waits until some bytes have moved: "0 bytes" or text without "bytes" means not yet under
    // way.
    if (!dialog.isVisible() || !text.contains("bytes") || text.startsWith("0 bytes")) return;
    abortWhenUnderWay.stop();
    aborted = true;
    QTest::mouseClick(dialog.AbortButton(), Qt::LeftButton);
  });
  abortWhenUnderWay.start(20);
  // The timer only fires if transfer() runs the event loop while it waits; the result says whether
  // the click happened.
  transfer();
  return aborted;
}

}  // namespace ferrow::guitest
