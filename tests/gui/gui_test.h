// Qt Test classes of the desktop window, all in one binary (gui_tests).
//
// Adding a test: write a QObject class with private slots in tests/gui/*.cpp,
// include "<file>.moc" after it, and register it at the start of a line:
//     FERROW_GUI_TEST(MyPaneTest)
// ctest then runs it as gui.MyPaneTest. By hand:
//     QT_QPA_PLATFORM=offscreen build/tests/gui_tests MyPaneTest [Qt Test options]
// (no class name runs every class). Every run has a QApplication and a
// private settings folder (XDG_CONFIG_HOME).
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace ferrow::guitest {

using Factory = std::function<std::unique_ptr<QObject>()>;
struct Registration {
  QString name;
  Factory make;
};
std::vector<Registration>& Registry();

struct Registrar {
  Registrar(const char* name, Factory make) { Registry().push_back({name, std::move(make)}); }
};

// Runs `action`, which opens a modal message box (or not); answers the box
// with its default button and returns the box's text, or an empty text when
// no box opened.
QString MessageBoxTextDuring(const std::function<void()>& action);

// Answers the next modal dialog of type T with `answer` (run on the
// dialog's own event loop).
template <class T>
void WhenDialogOpens(const std::function<void(T*)>& answer) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      answer(dialog);
    }
  });
  poll->start();
}

}  // namespace ferrow::guitest

// A class whose gestures need a real X server (a drag runs its own loop,
// which the offscreen platform ends at once): ctest runs it on Xvfb with a
// window manager and a real pointer (tests/on_xvfb.sh), not offscreen.
#define FERROW_X_GUI_TEST(Class) FERROW_GUI_TEST(Class)

#define FERROW_GUI_TEST(Class)                                    \
  static const ::ferrow::guitest::Registrar ferrowGuiTest##Class( \
      #Class, [] { return std::unique_ptr<QObject>(new Class); });
