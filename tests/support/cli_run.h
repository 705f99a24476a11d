#pragma once
// ferrow-cli run as a program, as a user runs it: its exit status, stdout and
// stderr.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <ostream>
#include <string>
#include <vector>

namespace ferrow::test {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::ostream& operator<<(std::ostream& os, const CliRun& run) {
  return os << "exit " << run.exitCode << "\n--- stdout ---\n" << run.out << "--- stderr ---\n" << run.err;
}

// Runs a program with the settings of ferrow-cli in `configHome` (a private
// folder, so the user's profile is never read). Its stdout and stderr are
// pipes, not a terminal.
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& configHome) {
  QStringList arguments;
  for (const std::string& arg : args) arguments << QString::fromStdString(arg);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program), arguments);
  CliRun run;
  if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    run.err = "ferrow-cli did not run to its end";
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

inline CliRun RunCli(const std::vector<std::string>& args, const std::string& configHome) {
  return RunProgram(FERROW_CLI_PATH, args, configHome);
}

}  // namespace ferrow::test
