// ferrow: the desktop window of Ferrow.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "platform/private_temp.h"
#include "platform/thread.h"
#include "shell/ferrow_app.h"
#include "shell/main_frame.h"
#include "shell/window_handover.h"

namespace {

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Whether Qt will find a display to open windows on. A local X display
// (":N") must have its socket; Qt would abort with a long message otherwise.
bool HasDisplay() {
  if (HasEnv("QT_QPA_PLATFORM") || HasEnv("WAYLAND_DISPLAY")) return true;
  if (!HasEnv("DISPLAY")) return false;
  const QString display = QString::fromLocal8Bit(std::getenv("DISPLAY"));
  if (!display.startsWith(QLatin1Char(':'))) return true;
  const QString number = display.mid(1).section(QLatin1Char('.'), 0, 0);
  return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
}

// Without a window on the list file this fails at once; a window that is
// there answers as soon as its events run.
constexpr int kHandoverAnswerMs = 10000;

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CCommandLineInfo commandLine = ParseCommandLine(arguments);
  const CCommandLineInfo::Action action = commandLine.action;
  if (action == CCommandLineInfo::Action::kHelp) {
    std::fputs(qPrintable(UsageText()), stdout);
    return 0;
  }
  if (action == CCommandLineInfo::Action::kVersion) {
    std::puts("ferrow " FERROW_VERSION);
    return 0;
  }
  // A window already open on the list file takes the URLs; this process
  // writes nothing and needs no display of its own.
  if (action == CCommandLineInfo::Action::kOpen &&
      HandOverToRunningWindow(CFerrowApp::ListFilePath(commandLine), commandLine.urls, kHandoverAnswerMs))
    return 0;
  if (!HasDisplay()) {
    std::fprintf(stderr, "ferrow: no display to show a window on; use ferrow-cli to run the queue from a terminal\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ferrow"));
  QApplication::setOrganizationName(QStringLiteral("Brackwater Systems"));
  QApplication::setDesktopFileName(QStringLiteral("ferrow"));
  UseQtEventLoopForNewThreads();
  // Listing files that a killed run left behind go now, not at the first listing.
  CPrivateTempDir::ForProgram();

  CFerrowApp ferrow;
  if (!ferrow.InitInstance(QApplication::arguments().mid(1))) {
    QMessageBox::critical(nullptr, QStringLiteral("Ferrow"), ferrow.ErrorText());
    return 1;
  }
  CMainFrame* frame = ferrow.GetMainFrame();
  if (!frame) return 0;  // no window asked for, or the URLs went to the one open

  // In tray mode the window may be hidden when it closes: the program ends
  // when the window says it closed, not when the last visible one goes.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(frame, &CMainFrame::closed, &app, &QCoreApplication::quit);
  if (!frame->IsTrayMode()) frame->show();
  if (!ferrow.WarningText().isEmpty()) {
    QTimer::singleShot(0, frame, [frame, &ferrow] {
      QMessageBox::warning(frame, QStringLiteral("Ferrow"), ferrow.WarningText());
    });
  }
  return app.exec();
}
