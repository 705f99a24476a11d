#pragma once
// Resolving the target of an HTTP redirect.
#include <string>

// Makes a Location value absolute against the URL that was asked for, as
// RFC 3986 merges references: "http://x/y" stays, "//h/p" takes the scheme,
// "/p" the scheme and authority, "p" or "../p" the base's directory as well.
// Dot segments are removed. An empty location gives the base unchanged. An
// "@" in the path or query of a relative target is escaped, so the target
// stays on the base's host.
std::string ResolveRedirect(const std::string& baseUrl, const std::string& location);
