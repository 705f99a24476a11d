#pragma once
// The one URL parser of the program, its percent-escape decoder, and the
// escaping that lets a URL built from a site and item be parsed back to them.
#include <cstdint>
#include <string>
#include <utility>

#include "protocols/ftp_security.h"

// Password of the anonymous log-in.
extern const char kDefaultPassword[];

// The schemes of the queue. The values are the list file's scheme flag.
// ftpes is FTP secured by "AUTH TLS" (port 21), ftps FTP in TLS from the first
// byte (port 990), as graphical FTP clients name them.
enum class EUrlScheme : std::int32_t { kFtp = 0, kHttp = 1, kHttps = 2, kFtpes = 3, kFtps = 4 };

// "ftp://", "http://", "https://", "ftpes://", "ftps://".
const char* SchemePrefix(EUrlScheme scheme);
// 21, 80, 443, 21, 990.
std::int32_t DefaultPort(EUrlScheme scheme);
// HTTP, with or without TLS.
inline bool IsHttpScheme(EUrlScheme scheme) { return scheme == EUrlScheme::kHttp || scheme == EUrlScheme::kHttps; }
// FTP, with or without TLS.
inline bool IsFtpScheme(EUrlScheme scheme) { return !IsHttpScheme(scheme); }
// Over TLS: https, ftpes, ftps.
inline bool IsTlsScheme(EUrlScheme scheme) { return scheme != EUrlScheme::kFtp && scheme != EUrlScheme::kHttp; }
// How a session of an FTP scheme is protected (kNone for ftp and http).
EFtpSecurity FtpSecurityOf(EUrlScheme scheme);
// The scheme that stands for `scheme` in a site's identity: ftp and http share
// sites (a site is its host, log-in and port), every TLS scheme keeps its own,
// so that nothing meant for TLS is ever fetched in plain text and an explicit
// and an implicit session are never mixed.
inline EUrlScheme SiteScheme(EUrlScheme scheme) { return scheme == EUrlScheme::kHttp ? EUrlScheme::kFtp : scheme; }
// Whether items of the two schemes may share a site.
inline bool MayShareSite(EUrlScheme a, EUrlScheme b) { return SiteScheme(a) == SiteScheme(b); }

// Splits an ftp://, http://, https://, ftpes:// or ftps:// URL into its parts.
// Defaults: user "anonymous", kDefaultPassword, the scheme's DefaultPort,
// directory "/", empty name. The URL is split at the separators as written
// ("@" of the log-in, then "/" of the path, then ":" of the port) and each part
// is then decoded, so an escaped "@", ":" or "/" is data; in the path, a
// decoded "/" still separates the directory from the name. An IPv6 address
// stands in brackets ("ftp://[::1]:2121/pub/"), which the host keeps: "[::1]".
// false for a URL of any other scheme (host then receives the whole decoded
// text), for one whose last "@" ends the text (host is then not touched), and
// for one without a host, with brackets (written or escaped) around anything
// but an IPv6 address, or with a port outside 1 to 65535 (port is then 0).
bool ParseUrl(std::string url, EUrlScheme& scheme, std::string& host, std::int32_t& port, std::string& user,
              std::string& password, std::string& dir, std::string& name);
// The parts of a URL, as ParseUrl gives them.
struct CUrlParts {
  EUrlScheme scheme = EUrlScheme::kFtp;
  std::string host, user, password, dir, name;
  std::int32_t port = 0;
};
bool ParseUrl(const std::string& url, CUrlParts& parts);
// The same for callers that know ftp:// and http:// only: a URL of a TLS
// scheme is refused like any other scheme, never taken for a plain one.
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

// Why ParseUrl refuses `url`, for the user: "it does not begin with ftp://,
// http:// or https://", "it has no host", "its port 99999 is outside 1 to
// 65535", ...; "" when ParseUrl takes it.
std::string WhyNotWellFormed(const std::string& url);

// What a URL shown to the user has in place of a password.
extern const char kHiddenPassword[];
// A URL as the user reads it and may edit it: the default anonymous log-in
// left out, any other password shown as kHiddenPassword unless
// `showPassword`. Escaped so that ParseUrl gives the parts back (but for a
// hidden password): ":" and "@" in the log-in, "/", "?" and "#" before the
// path, "@" and "#" in the path.
std::string ShownUrl(EUrlScheme scheme, const std::string& host, std::int32_t port, const std::string& user,
                     const std::string& password, const std::string& path, bool showPassword);

// A URL as the user reads it, without user name or password:
// "ftp://host:21/dir/name". The path is shown as it stands.
std::string DisplayUrl(EUrlScheme scheme, const std::string& host, std::int32_t port, const std::string& path);

// The TCP ports a URL may name.
constexpr int kMinPort = 1, kMaxPort = 65535;
bool IsValidPort(long long port);

// "[" + an IPv6 address + "]", as a URL names such a host.
bool IsBracketedIPv6(const std::string& host);

// Text that would reach a server as extra protocol lines: CR, LF or NUL.
bool HasLineBreakOrNul(const std::string& text);
