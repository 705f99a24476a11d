// Entry point of every test binary: a QCoreApplication on the main thread (so
// the main thread can pump messages), and a private settings folder and
// runtime folder (where the program keeps its temporary files), so tests
// never touch the user's real ones. Engine threads run the event loop the
// programs give them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/thread.h"

int main(int argc, char** argv) {
  QTemporaryDir configHome;
  setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
  QTemporaryDir runtimeHome;
  setenv("XDG_RUNTIME_DIR", runtimeHome.path().toLocal8Bit().constData(), 1);
  UseQtEventLoopForNewThreads();
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
