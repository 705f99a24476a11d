// The URL parser and its escape decoder (ftp, http and https, IPv6 hosts in
// brackets). Properties: decoding always ends and never grows the text; an
// accepted URL comes back unchanged through the queue's BuildUrl and ParseUrl
// (same scheme, host, port, log-in, directory and name), and building it again
// gives the same text.
#include <string>

#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "fuzz_support.h"

namespace {

struct Parts {
  bool accepted = false;
  EUrlScheme scheme = EUrlScheme::kFtp;
  std::string host = "(untouched)", user, password, dir, name;
  std::int32_t port = 0;

  bool operator==(const Parts& other) const {
    return accepted == other.accepted && scheme == other.scheme && host == other.host && user == other.user &&
           password == other.password && dir == other.dir && name == other.name && port == other.port;
  }
  std::string Text() const {
    return std::string(accepted ? "accepted " : "refused ") + SchemePrefix(scheme) + " host=" + host +
           " port=" + std::to_string(port) + " user=" + user + " password=" + password + " dir=" + dir +
           " name=" + name;
  }
};

Parts Parse(const std::string& url) {
  Parts parts;
  parts.accepted = ParseUrl(url, parts.scheme, parts.host, parts.port, parts.user, parts.password, parts.dir,
                            parts.name);
  return parts;
}

// The URL the queue writes for these parts (list views, redirects, directory
// entries all go through it).
std::string Build(const Parts& parts) {
  CSiteInfo site;
  site.SetHost(parts.host);
  site.SetUser(parts.user);
  site.SetPassword(parts.password);
  site.m_nPort = parts.port;
  site.SetScheme(parts.scheme);
  const CFileInfo item(parts.dir, parts.name);
  return site.BuildUrl(&item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded = input;
  DecodeUrlEscapes(decoded);
  Require(decoded.size() <= input.size(), "decoding never grows the text", input);

  const Parts parts = Parse(input);
  if (!parts.accepted) return 0;
  Require(!parts.host.empty() && IsValidPort(parts.port), "an accepted URL has a host and a valid port",
          parts.Text());
  Require(!parts.dir.empty() && parts.dir.front() == '/' && parts.dir.back() == '/',
          "the directory begins and ends with /", parts.Text());
  Require(parts.name.find('/') == std::string::npos, "the name holds no /", parts.Text());

  const std::string built = Build(parts);
  const Parts again = Parse(built);
  Require(again == parts, "BuildUrl and ParseUrl give the URL's parts back",
          input + "\n  built: " + built + "\n  first:  " + parts.Text() + "\n  second: " + again.Text());
  Require(Build(again) == built, "building the parsed URL again gives the same text", built);
  return 0;
}
