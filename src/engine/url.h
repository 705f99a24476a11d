#pragma once
// The one URL parser of the program, its percent-escape decoder, and the
// escaping that lets a URL built from a site and item be parsed back to them.
#include <cstdint>
#include <string>

// Password of the anonymous log-in.
extern const char kDefaultPassword[];

// Splits an ftp:// or http:// URL into its parts. Defaults: user "anonymous",
// kDefaultPassword, port 21 (80 for http), directory "/", empty name. The URL
// is split at the separators as written ("@" of the log-in, then "/" of the
// path, then ":" of the port) and each part is then decoded, so an escaped
// "@", ":" or "/" is data; in the path, a decoded "/" still separates the
// directory from the name.
// false for a URL of any other scheme (host then receives the whole decoded
// text), for one whose last "@" ends the text (host is then not touched), and
// for one without a host or with a port outside 1 to 65535 (port is then 0).
bool ParseUrl(std::string url, bool& isHttp, std::string& host, std::int32_t& port, std::string& user,
              std::string& password, std::string& dir, std::string& name);

// Replaces every escape "%" + up to two hexadecimal digits by the byte they
// give; the character after a lone first digit is consumed as well ("%4g" is
// the byte 4). Each escape is decoded once: a decoded "%" is data ("%2541" is
// "%41"). A "%" not followed by a hexadecimal digit is left as it is.
void DecodeUrlEscapes(std::string& text);

// "%" as %25, and each character of `special` as %XX.
std::string EscapeUrlText(const std::string& text, const std::string& special = "");
// A remote path as BuildUrl writes it: "%", "@" and "#" escaped (a "#" would
// end the path where a redirect is resolved against it).
std::string EscapeUrlPath(const std::string& path);

// A URL as the user reads it, without user name or password:
// "ftp://host:21/dir/name". The path is shown as it stands.
std::string DisplayUrl(bool isHttp, const std::string& host, std::int32_t port, const std::string& path);

// The TCP ports a URL may name.
constexpr int kMinPort = 1, kMaxPort = 65535;
bool IsValidPort(long long port);

// Text that would reach a server as extra protocol lines: CR, LF or NUL.
bool HasLineBreakOrNul(const std::string& text);
