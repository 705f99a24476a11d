#pragma once
// How an FTP session is protected. Explicit: a plain connection secured by
// "AUTH TLS" before the log-in. Implicit: TLS from the first byte. Either way
// the server's certificate is verified as for HTTPS, and every data
// connection is protected too ("PBSZ 0", "PROT P"), resuming the control
// connection's TLS session. Nothing ever falls back to clear text.
enum class EFtpSecurity { kNone, kExplicitTls, kImplicitTls };
