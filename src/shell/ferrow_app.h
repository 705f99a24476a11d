#pragma once
// Start-up: the command line, the list file, the document and the main window.
#include <QString>
#include <QStringList>
#include <memory>

class CFerrowDoc;
class CMainFrame;
class CWindowHandover;

struct CCommandLineInfo {
  enum class Action {
    kOpen,        // open the list file and show the window
    kNoWindow,    // "Embedding", "Automation": nothing to serve here, no window
    kUnregister,  // "Unregister", "Unregserver": forget the log-on registration
    kPrint,       // "p", "pt": a queue has no printed form; nothing to do
    kHelp,        // "-h", "--help": the usage text
    kVersion,     // "--version": the program's name and version
  };
  Action action = Action::kOpen;
  // The list file named, or empty.
  QString fileName;
  // The URLs to queue, in the order given.
  QStringList urls;
};

// The command line: no arguments opens kDefaultListFile (engine/list_file.h).
// Switches start with "-", or with "/" when the word is one of the known
// switches (so that "/home/a.ftp" stays a file name); letters in any case.
// A word with a URL scheme ("ftp://...") is a URL to queue, but for a
// "file://" URL, which names the list file as the desktop hands files over;
// the first other word is the list file. Printing takes the file after "p" or
// "pt" and ignores the printer's name.
CCommandLineInfo ParseCommandLine(const QStringList& arguments);

// The usage text of --help.
QString UsageText();

class CFerrowApp {
 public:
  CFerrowApp();
  ~CFerrowApp();

  // Carries out the command line. false with ErrorText() when the program
  // cannot start (a list file that cannot be read or is broken: it is never
  // emptied, and only a missing "filelist.ftp" is created).
  bool InitInstance(const QStringList& arguments);

  // The list file the command line names, or the default one, as an
  // absolute path.
  static QString ListFilePath(const CCommandLineInfo& info);

  // Null when the command line asked for no window, or when the URLs went to
  // the window already open on the list file.
  CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
  CFerrowDoc* GetDocument() const { return m_pDoc.get(); }
  const CCommandLineInfo& GetCommandLine() const { return m_cmdInfo; }
  QString ErrorText() const { return m_strError; }
  // Something the user should know once the window shows, or empty.
  QString WarningText() const { return m_strWarning; }

 private:
  bool OpenDocument(const QString& path);
  // The list file is another program's: a window of ours that holds it gets
  // the URLs. false when none answers (`ferrow-cli` holds it).
  bool HandOverToHolder(const QString& path);
  static std::unique_ptr<CWindowHandover> ListenForHandovers(const QString& path);
  static void ConnectHandovers(CWindowHandover& handover, CMainFrame& frame);

  CCommandLineInfo m_cmdInfo;
  std::unique_ptr<CFerrowDoc> m_pDoc;
  std::unique_ptr<CMainFrame> m_pMainFrame;
  std::unique_ptr<CWindowHandover> m_pHandover;
  QString m_strError;
  QString m_strWarning;
};
