// What the file pane tests share: the local and the remote pane wired to each
// other and to a Manual Log, as the window wires them, the local one showing
// a private folder; ways to read their rows and the log.
#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "browse/ctrl_list_view.h"
#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "shell/main_frame.h"
#include "protocols/scripted_ftp.h"
#include "shell_fixture.h"
#include "support/servers.h"

namespace ferrow::guitest {

// Waits of the interactive client in tests: long enough for a loaded
// machine, short enough that a test that goes wrong ends soon.
constexpr int kClientTimeoutSeconds = 15;

class PanesFixture {
 public:
  PanesFixture();

  QString LocalDir() const { return m_dir.path(); }
  QString LocalPath(const QString& name) const { return m_dir.filePath(name); }
  // Connects the remote pane to `server` (anonymous unless told otherwise).
  bool Connect(const ferrow::test::TestServer& server, const std::string& user = "anonymous",
               const std::string& password = "guest@");

  CCtrlListView log;
  CLocalView local;
  CManFtpView remote;

 private:
  QTemporaryDir m_dir;
};

// The main window over a document of its own (DocFixture), shown, its
// interactive client waiting kClientTimeoutSeconds at most.
struct WindowFixture : DocFixture {
  WindowFixture();
  CManFtpView& Remote() { return *frame.GetRemoteView(); }
  CLocalView& Local() { return *frame.GetLocalView(); }
  CMainFrame frame;
};

// The scripted server's side of what the remote pane sends: the port
// command as a pattern and the log-in (as the protocol tests have them), and
// the first listing (working-directory query answered with `pwdReply`, then
// `listing` over a data connection).
using ferrow::test::DataConnectionAnnounced;
using ferrow::test::kPortLine;
using ferrow::test::LoggedIn;
ferrow::test::ScriptedServer::Script& Listed(ferrow::test::ScriptedServer::Script& script,
                                             const std::string& pwdReply, const std::string& listing);

// Row texts of column `column`, top to bottom.
QStringList ColumnTexts(const CCtrlListView& pane, int column = 0);
// Entry names of the rows, top to bottom (".." for the parent row).
QStringList EntryNames(const CCtrlListView& pane);
// The row whose entry has this name, or -1.
int RowOf(const CCtrlListView& pane, const QString& name);
// Selects exactly the rows of these names.
void SelectRows(CCtrlListView& pane, const QStringList& names);
// Every line of a log pane, oldest first.
QStringList LogLines(CCtrlListView& log);
// Plain-text drop data.
std::unique_ptr<QMimeData> TextData(const QString& text);
// Whether any of `lines` contains `needle`.
bool HasLine(const QStringList& lines, const QString& needle);
// Runs `transfer` (a manual one of `remote`) and clicks Abort in the File
// Transfer dialog once some bytes have gone; returns whether it was clicked.
bool AbortUnderWay(CManFtpView& remote, const std::function<void()>& transfer);

}  // namespace ferrow::guitest
