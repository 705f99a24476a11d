#include "shell/ferrow_app.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QRegularExpression>
#include <QUrl>

#include "engine/list_file.h"
#include "platform/files.h"
#include "shell/autostart.h"
#include "shell/ferrow_doc.h"
#include "shell/main_frame.h"
#include "shell/url_intake.h"
#include "shell/window_handover.h"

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

bool HasUrlScheme(const QString& word) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  return scheme.match(word).hasMatch();
}

// A window listens as soon as it holds the list file: a holder without a
// socket for this long is `ferrow-cli`. A window that is there answers once its
// events run, within this long unless it hangs.
constexpr int kHandoverConnectMs = 1000;
constexpr int kHandoverAnswerMs = 10000;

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
    const bool localFile = argument.startsWith(QLatin1String("file://"), Qt::CaseInsensitive);
    if (HasUrlScheme(argument) && !localFile) {
      info.urls << argument;
    } else if (info.fileName.isEmpty()) {
      info.fileName = localFile ? QUrl(argument).toLocalFile() : argument;
    }
  }
  return info;
}

QString UsageText() {
  return QStringLiteral(
      "Usage: ferrow [LIST_FILE] [URL...]\n"
      "Opens the download queue of LIST_FILE, or of filelist.ftp in the working\n"
      "directory (created empty when missing), in Ferrow's window, and queues\n"
      "each URL given (ftp://, ftpes://, ftps://, http://, https://). When a\n"
      "Ferrow window already has that list file open, the URLs go to that\n"
      "window instead, which comes to the front.\n"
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
  const QString path = ListFilePath(m_cmdInfo);
  if (m_cmdInfo.fileName.isEmpty()) {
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

QString CFerrowApp::ListFilePath(const CCommandLineInfo& info) {
  return QFileInfo(info.fileName.isEmpty() ? QString::fromLatin1(kDefaultListFile) : info.fileName).absoluteFilePath();
}

bool CFerrowApp::OpenDocument(const QString& path) {
  m_pDoc = std::make_unique<CFerrowDoc>();
  if (!m_pDoc->OpenListFile(path, &m_strError)) return false;
  if (m_pDoc->IsLockedByOther()) {
    if (HandOverToHolder(m_pDoc->GetPathName())) return true;
    m_strWarning = InUseMessage(m_pDoc->GetPathName());
  }
  // Listening first: a second `ferrow` started now finds this window, whose
  // answer waits until the window is made and its events run.
  if (!m_pDoc->IsLockedByOther()) m_pHandover = ListenForHandovers(m_pDoc->GetPathName());
  m_pMainFrame = std::make_unique<CMainFrame>(*m_pDoc);
  if (m_pHandover) ConnectHandovers(*m_pHandover, *m_pMainFrame);
  const QString refused = QueueUrlsFromOutside(*m_pMainFrame, m_cmdInfo.urls);
  if (!refused.isEmpty()) m_strWarning += (m_strWarning.isEmpty() ? QString() : QStringLiteral("\n\n")) + refused;
  return true;
}

bool CFerrowApp::HandOverToHolder(const QString& path) {
  QDeadlineTimer deadline(kHandoverConnectMs);
  while (!HandOverToRunningWindow(path, m_cmdInfo.urls, kHandoverAnswerMs)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  m_pDoc.reset();
  return true;
}

std::unique_ptr<CWindowHandover> CFerrowApp::ListenForHandovers(const QString& path) {
  auto handover = std::make_unique<CWindowHandover>();
  if (!handover->Listen(path)) return nullptr;
  return handover;
}

void CFerrowApp::ConnectHandovers(CWindowHandover& handover, CMainFrame& frame) {
  QObject::connect(&handover, &CWindowHandover::urlsHandedOver, &frame, [&frame](const QStringList& urls) {
    const QString refused = QueueUrlsFromOutside(frame, urls);
    PresentFrame(frame);
    if (!refused.isEmpty()) ShowWarningLater(&frame, refused);
  });
}
