#pragma once
// Where a queue item is asked for and where it is saved: one rule for the
// batch workers and for `ferrow-cli get`.
#include <string>

// The HTTP request path of the item at directory `dir` (as the URL parser
// gives it, "/" at both ends) and `name`: "/sub/h.txt", "/a", and "/sub/" for
// a URL ending in "/". The path is the URL's own; a directory without its
// final "/" gets one.
std::string HttpRequestPath(const std::string& dir, const std::string& name);

// The item's local file below the download folder: host, directory and name
// ("h//sub//h.txt"; the output file drops the empty components). An http URL
// ending in "/" is saved as index.html.
std::string LocalItemPath(const std::string& host, const std::string& dir, const std::string& name, bool http);
