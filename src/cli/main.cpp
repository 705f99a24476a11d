// ferrow-cli: Ferrow's headless front end. It finds the command, parses the
// command's and the global options wherever they stand, and runs it.
#include <QCoreApplication>
#include <iostream>

#include "cli/commands.h"
#include "cli/console.h"
#include "engine/list_file.h"
#include "platform/private_temp.h"
#include "platform/thread.h"

namespace {

// Every command of the program, in the order the help lists them.
const CCommand* const kCommands[] = {
    &kAddCommand,
    &kListCommand,
    &kRemoveCommand,
    &kConfigCommand,
    &kGetCommand,
    &kGoCommand,
    &kRetryCommand,
};

const std::vector<COptionSpec> kGlobalOptions = {
    {"list", 'l', "FILE", "the list file (default: filelist.ftp in the working directory)"},
    {"help", 'h', "", "show this help"},
};
// Options of the program alone, not of its commands.
const std::vector<COptionSpec> kProgramOptions = {
    kGlobalOptions[0],
    kGlobalOptions[1],
    {"version", 0, "", "show the program's version"},
};

const CCommand* FindCommand(const std::string& name) {
  for (const CCommand* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

// Index of the command name: the first argument that is neither an option nor
// the value of a global option; -1 when there is none.
int FindCommandIndex(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token == "--") return i + 1 < args.size() ? static_cast<int>(i + 1) : -1;
    if (token == "-l" || token == "--list") {
      ++i;
      continue;
    }
    if (token.size() < 2 || token[0] != '-') return static_cast<int>(i);
  }
  return -1;
}

void PrintProgramHelp() {
  std::cout << "Usage: ferrow-cli [OPTIONS] COMMAND [ARGS...]\n\n"
               "Ferrow's download queue from the command line. The queue lives in a list\n"
               "file, created empty when missing.\n\nCommands:\n";
  for (const CCommand* command : kCommands) {
    const std::string name = command->name;
    std::cout << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') << command->summary
              << "\n";
  }
  std::cout << "\nOptions:\n"
            << FormatOptionHelp(kProgramOptions) << "\nRun 'ferrow-cli COMMAND --help' for a command's help.\n";
}

void PrintCommandHelp(const CCommand& command, const std::vector<COptionSpec>& options) {
  std::cout << "Usage: ferrow-cli " << command.name << " [OPTIONS]";
  if (*command.arguments) std::cout << " " << command.arguments;
  std::cout << "\n\n" << command.summary << ".\n";
  if (*command.description) std::cout << "\n" << command.description;
  std::cout << "\nOptions:\n" << FormatOptionHelp(options);
}

int ProgramUsageError(const std::string& message) {
  std::cerr << "ferrow-cli: " << ConsoleText(message) << "\nTry 'ferrow-cli --help'.\n";
  return kExitUsage;
}

int RunCommand(const CCommand& command, std::vector<std::string> args) {
  std::vector<COptionSpec> options = command.options;
  options.insert(options.end(), kGlobalOptions.begin(), kGlobalOptions.end());
  CCommandContext context{&command, {}, kDefaultListFile};
  std::string error;
  if (!ParseOptions(args, options, &context.options, &error)) return UsageError(context, error);
  if (context.options.Has("help")) {
    PrintCommandHelp(command, options);
    return kExitOk;
  }
  context.listPath = context.options.Value("list", kDefaultListFile);
  if (context.listPath.empty()) return UsageError(context, "the list file name is empty");
  return command.run(context);
}

int RunCli(std::vector<std::string> args) {
  const int index = FindCommandIndex(args);
  if (index < 0) {
    COptions options;
    std::string error;
    if (!ParseOptions(args, kProgramOptions, &options, &error)) return ProgramUsageError(error);
    if (options.Has("help")) {
      PrintProgramHelp();
      return kExitOk;
    }
    if (options.Has("version")) {
      std::cout << "ferrow-cli " FERROW_VERSION "\n";
      return kExitOk;
    }
    return ProgramUsageError("no command given");
  }
  const CCommand* command = FindCommand(args[index]);
  if (!command) return ProgramUsageError("unknown command '" + args[index] + "'");
  args.erase(args.begin() + index);
  return RunCommand(*command, std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
  UseQtEventLoopForNewThreads();
  // Later commands run the engine, whose messages reach this thread through
  // Qt's event dispatcher.
  QCoreApplication app(argc, argv);
  // Listing files that a killed run left behind go now, not at the first listing.
  CPrivateTempDir::ForProgram();
  return RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
