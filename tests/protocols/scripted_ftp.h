// Scripted FTP exchanges the protocol tests share: the log-in as the client
// harness does it, and the commands every download sends before its retr.
#pragma once

#include "support/servers.h"

namespace ferrow::test {

inline const char kPortLine[] = R"(port 127,0,0,1,\d+,\d+)";

inline ScriptedServer::Script LoggedIn() {
  ScriptedServer::Script script;
  script.SendLine("220 ready").Expect("user anonymous").SendLine("331 password please");
  script.Expect("pass guest@").SendLine("230 logged in");
  return script;
}

inline ScriptedServer::Script& DataConnectionAnnounced(ScriptedServer::Script& script) {
  return script.Expect("type i").SendLine("200 binary").ExpectMatch(kPortLine).SendLine("200 port ok");
}

}  // namespace ferrow::test
