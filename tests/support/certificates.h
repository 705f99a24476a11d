// Certificates for the HTTPS tests, made with the openssl command line. The
// test process trusts one authority of its own through SSL_CERT_FILE, the
// standard way to hand OpenSSL a trust store: the variable is set when the
// authority is made, before any TLS connection of the process reads the store,
// and the programs the tests start inherit it. Verification is never turned
// off.
//   const TestAuthority& ca = TestAuthority::Get();
//   const CertificateFiles server = ca.Issue("IP:127.0.0.1,DNS:localhost");
//   NginxServer https(HttpsOptions(server));
#pragma once

#include <memory>
#include <string>

#include "support/servers.h"

class QTemporaryDir;

namespace ferrow::test {

struct CertificateFiles {
  std::string certificate;  // PEM
  std::string key;          // PEM, unencrypted
};

class TestAuthority {
 public:
  // The process's authority, made (and made trusted) at the first call.
  static const TestAuthority& Get();

  const std::string& CertificateFile() const { return m_certificate; }
  // A server certificate signed by the authority for the subjectAltName
  // entries given ("IP:127.0.0.1,IP:::1,DNS:localhost").
  CertificateFiles Issue(const std::string& altNames) const;
  // One signed by the authority whose validity has ended.
  CertificateFiles Expired(const std::string& altNames) const;
  // A server certificate for the same kind of entries that signs itself: no
  // trusted authority stands behind it.
  CertificateFiles SelfSigned(const std::string& altNames) const;

 private:
  TestAuthority();
  CertificateFiles Sign(const std::string& altNames, const char* days) const;
  std::string NextPath(const std::string& suffix) const;
  std::string LogPath() const;

  std::unique_ptr<QTemporaryDir> m_dir;
  std::string m_certificate;
  std::string m_key;
  mutable int m_nIssued = 0;
};

// nginx serving HTTPS with these files, `locations` inserted as NginxServer
// takes them.
NginxServer::Options HttpsOptions(const CertificateFiles& files, const std::string& locations = "");

// vsftpd configuration lines for FTP over TLS with these files, as strict as
// servers that refuse clear text are: log-in and data only in TLS, and data
// connections that must resume the control connection's session.
// `implicit`: TLS from the first byte instead of after AUTH TLS.
std::string VsftpdTlsConfig(const CertificateFiles& files, bool implicit = false);

}  // namespace ferrow::test
