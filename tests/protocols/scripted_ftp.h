// Scripted FTP exchanges the tests share: the log-in as a client sends it,
// the port command, and the commands every active-mode download sends before
// its retr.
#pragma once

#include <string>

#include "support/servers.h"

namespace ferrow::test {

inline const char kPortLine[] = R"(port 127,0,0,1,\d+,\d+)";

inline ScriptedServer::Script LoggedIn(const std::string& user = "anonymous", const std::string& password = "guest@") {
  ScriptedServer::Script script;
  script.SendLine("220 ready").Expect("user " + user).SendLine("331 password please");
  script.Expect("pass " + password).SendLine("230 logged in");
  return script;
}

inline ScriptedServer::Script& DataConnectionAnnounced(ScriptedServer::Script& script) {
  return script.Expect("type i").SendLine("200 binary").ExpectMatch(kPortLine).SendLine("200 port ok");
}

}  // namespace ferrow::test
