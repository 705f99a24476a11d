#pragma once
// Where a queue item is asked for and where it is saved: one rule for the
// batch workers and for `ferrow-cli get`.
#include <cstdint>
#include <string>

#include "engine/url.h"

// The HTTP request path of the item at directory `dir` (as the URL parser
// gives it, "/" at both ends) and `name`: "/sub/h.txt", "/a", and "/sub/" for
// a URL ending in "/". The path is the URL's own; a directory without its
// final "/" gets one.
std::string HttpRequestPath(const std::string& dir, const std::string& name);

// The folder of a site below the download folder: the host alone for ftp on
// port 21 and http on port 80 (where downloads have always been saved);
// otherwise the host and the port, and the scheme unless it is ftp:
// "h_2121", "h_8080_http", "h_443_https". Sites that differ in scheme or port
// never share a folder, so their files of one name never mix.
std::string SiteFolderName(EUrlScheme scheme, const std::string& host, std::int32_t port);

// The item's local file below the download folder: the site's folder,
// directory and name ("h//sub//h.txt"; the output file drops the empty
// components). An http URL ending in "/" is saved as index.html.
std::string LocalItemPath(EUrlScheme scheme, const std::string& host, std::int32_t port, const std::string& dir,
                          const std::string& name);
