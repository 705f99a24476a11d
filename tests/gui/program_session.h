// A working directory, settings and a runtime folder of the test's own, as a
// user's session gives them to every `ferrow` it starts.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

namespace ferrow::guitest {

class ProgramSession {
 public:
  // Where the started windows show: on no screen, or on the display the test
  // itself runs on (an X server of tests/on_xvfb.sh).
  enum class Display { kOffscreen, kTheTests };

  ProgramSession() {
    QDir(m_dir.path()).mkdir(QStringLiteral("run"));
    QFile::setPermissions(Path(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QString Dir() const { return m_dir.path(); }
  QString Path(const QString& name) const { return m_dir.filePath(name); }

  // Starts `ferrow` with `arguments`; `config` names its settings folder.
  std::unique_ptr<QProcess> Start(const QStringList& arguments, const QString& config = QStringLiteral("config"),
                                  Display display = Display::kOffscreen) const {
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(m_dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display == Display::kOffscreen) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(config));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), m_dir.path());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(FERROW_GUI_PATH), arguments);
    return process;
  }

 private:
  QTemporaryDir m_dir;
};

}  // namespace ferrow::guitest
