#pragma once
// What a server names for a passive data connection: the port of an EPSV
// reply, the address and port of a PASV reply. Both come from the peer and
// are read strictly; anything else is no answer.
#include <string>

// The port of "229 Entering Extended Passive Mode (|||6446|)", or 0 when the
// reply does not have that form.
unsigned PortFromEpsvReply(const std::string& text);

// The address and port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"
// (the six numbers follow the code, in parentheses or not); false when the
// reply does not name them.
bool ParsePasvReply(const std::string& text, std::string& address, unsigned& port);
