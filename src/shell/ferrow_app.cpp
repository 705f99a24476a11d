#include "shell/ferrow_app.h"

#include <QFileInfo>

#include "engine/list_file.h"
#include "platform/files.h"
#include "shell/autostart.h"
#include "shell/ferrow_doc.h"
#include "shell/main_frame.h"

namespace {

using Action = CCommandLineInfo::Action;

struct Switch {
  const char* name;
  Action action;
};
const Switch kSwitches[] = {
    {"embedding", Action::kNoWindow}, {"automation", Action::kNoWindow}, {"unregister", Action::kUnregister},
    {"unregserver", Action::kUnregister}, {"p", Action::kPrint}, {"pt", Action::kPrint},
    {"dde", Action::kOpen},  // the desktop opens files by their name on the command line
    {"h", Action::kHelp}, {"-help", Action::kHelp}, {"-version", Action::kVersion},
};

const Switch* FindSwitch(const QString& word) {
  for (const Switch& s : kSwitches)
    if (word.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) return &s;
  return nullptr;
}

}  // namespace

CCommandLineInfo ParseCommandLine(const QStringList& arguments) {
  CCommandLineInfo info;
  for (const QString& argument : arguments) {
    const bool dash = argument.startsWith(QLatin1Char('-'));
    const Switch* known = argument.size() > 1 ? FindSwitch(argument.mid(1)) : nullptr;
    if (dash || (argument.startsWith(QLatin1Char('/')) && known)) {
      // An unknown switch is ignored, as the framework does.
      if (known && info.action == Action::kOpen) info.action = known->action;
      continue;
    }
    if (info.fileName.isEmpty()) info.fileName = argument;
  }
  return info;
}

QString UsageText() {
  return QStringLiteral(
      "Usage: ferrow [LIST_FILE]\n"
      "Opens the download queue of LIST_FILE, or of filelist.ftp in the working\n"
      "directory (created empty when missing), in Ferrow's window.\n"
      "For the queue from a terminal, without a window, use ferrow-cli.\n"
      "\nOptions:\n"
      "  -h, --help   show this help\n"
      "  --version    show the program's version\n");
}

CFerrowApp::CFerrowApp() = default;

CFerrowApp::~CFerrowApp() {
  // The window goes before the document whose queue it shows.
  m_pMainFrame.reset();
}

bool CFerrowApp::InitInstance(const QStringList& arguments) {
  m_cmdInfo = ParseCommandLine(arguments);
  switch (m_cmdInfo.action) {
    case Action::kNoWindow:
    case Action::kPrint:
    case Action::kHelp:
    case Action::kVersion:
      return true;
    case Action::kUnregister:
      RemoveAutostartEntry();
      return true;
    case Action::kOpen:
      break;
  }
  QString path = m_cmdInfo.fileName;
  if (path.isEmpty()) {
    path = QFileInfo(QString::fromLatin1(kDefaultListFile)).absoluteFilePath();
    // Created only when missing: one that exists and cannot be read is
    // reported below and left as it is.
    std::string error;
    if (!QFileInfo::exists(path) && !EnsureFileExists(path.toStdString(), &error)) {
      m_strError = AccessDeniedMessage(path);
      return false;
    }
  }
  return OpenDocument(path);
}

bool CFerrowApp::OpenDocument(const QString& path) {
  m_pDoc = std::make_unique<CFerrowDoc>();
  if (!m_pDoc->OpenListFile(path, &m_strError)) return false;
  if (m_pDoc->IsLockedByOther()) m_strWarning = InUseMessage(m_pDoc->GetPathName());
  m_pMainFrame = std::make_unique<CMainFrame>(*m_pDoc);
  return true;
}
