// Entry point of gui_tests: a QApplication on the offscreen platform (unless
// QT_QPA_PLATFORM says otherwise), private settings and runtime folders, no
// session bus, then the named test class or all of them.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "gui_test.h"
#include "platform/thread.h"

namespace ferrow::guitest {

std::vector<Registration>& Registry() {
  static std::vector<Registration> registry;
  return registry;
}

QString MessageBoxTextDuring(const std::function<void()>& action) {
  QString text;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    poll.stop();
    if (QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0))
      button->click();
    else
      box->done(0);
  });
  poll.start();
  action();
  poll.stop();
  return text;
}

}  // namespace ferrow::guitest

int main(int argc, char** argv) {
  QTemporaryDir configHome, runtimeDir;
  setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The desktop's session bus is not the tests' to use: a batch's end would
  // notify the person at the desk. Tests that need a bus start their own.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtimeDir.filePath("no-bus")).toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  UseQtEventLoopForNewThreads();  // as the window does

  QStringList args = app.arguments();
  QString only;
  if (args.size() > 1 && !args[1].startsWith('-')) only = args.takeAt(1);

  int failures = 0;
  bool ran = false;
  for (const auto& test : ferrow::guitest::Registry()) {
    if (!only.isEmpty() && test.name != only) continue;
    ran = true;
    std::unique_ptr<QObject> object = test.make();
    failures += QTest::qExec(object.get(), args);
  }
  if (!ran) {
    std::fprintf(stderr, "gui_tests: no test class named %s\n", qPrintable(only));
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
