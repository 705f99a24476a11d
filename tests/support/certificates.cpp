/*
 * Makes a throwaway certificate authority with the openssl command line in a temporary folder,
 * then server certificates signed by it or by themselves. Get builds the authority once per
 * process; its constructor writes the authority's key and certificate and points SSL_CERT_FILE at
 * the certificate. Issue, Expired and SelfSigned take fresh file names from NextPath, so their
 * files never overwrite each other, while every openssl run shares one log that a failure reports.
 * Two helpers turn the files into nginx options and vsftpd configuration lines.
 */
#include "support/certificates.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace ferrow::test {

namespace {

// A fresh P-256 elliptic-curve key for each request, written without a passphrase (-nodes).
const QStringList kNewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// Runs openssl, its output into `log`; records a test failure with that output
// when it fails. A plain fork and exec, which ThreadSanitizer follows, unlike
// QProcess's process creation.
bool OpenSsl(const std::string& log, const QStringList& arguments) {
  std::vector<std::string> argv{"openssl"};
  for (const QString& argument : arguments) argv.push_back(argument.toStdString());
  std::vector<char*> pointers;
  // These point into the strings of argv, which must stay alive and unresized until execvp.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // When the log cannot be opened no child is started; pid stays -1 and the call counts as failed.
  const pid_t pid = output < 0 ? -1 : fork();
  // Child only: both output streams go to the log, and _exit(127) ends it without running the
  // parent's exit handlers if openssl cannot be executed.
  if (pid == 0) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  if (output >= 0) ::close(output);
  int status = -1;
  // Waits again when a signal interrupts waitpid.
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Success only for a normal exit with status 0; death by a signal or the 127 of a failed exec
  // both fail.
  const bool ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    std::ostringstream text;
    // O_TRUNC empties the log at each run, so it holds only this run's output.
    text << std::ifstream(log).rdbuf();
    ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString() << " failed:\n" << text.str();
  }
  return ok;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

const TestAuthority& TestAuthority::Get() {
  // Made at the first call and kept, with its temporary folder, until the process exits.
  static const TestAuthority authority;
  return authority;
}

TestAuthority::TestAuthority() : m_dir(std::make_unique<QTemporaryDir>()) {
  m_certificate = m_dir->path().toStdString() + "/authority.pem";
  m_key = m_dir->path().toStdString() + "/authority.key";
  OpenSsl(LogPath(), QStringList{"req", "-x509"} + kNewKey +
          QStringList{"-keyout", Q(m_key), "-out", Q(m_certificate), "-days", "2", "-subj", "/CN=Ferrow Test Authority",
                      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  // Replaces any SSL_CERT_FILE already set.
  setenv("SSL_CERT_FILE", m_certificate.c_str(), 1);
}

std::string TestAuthority::LogPath() const { return m_dir->path().toStdString() + "/openssl.log"; }

std::string TestAuthority::NextPath(const std::string& suffix) const {
  // Counted before use, so the first name is "server1".
  return m_dir->path().toStdString() + "/server" + std::to_string(++m_nIssued) + suffix;
}

CertificateFiles TestAuthority::Issue(const std::string& altNames) const { return Sign(altNames, "2"); }

// "-1" days: valid until a day before it was made.
CertificateFiles TestAuthority::Expired(const std::string& altNames) const { return Sign(altNames, "-1"); }

CertificateFiles TestAuthority::Sign(const std::string& altNames, const char* days) const {
  const std::string base = NextPath("");
  const CertificateFiles files{base + ".pem", base + ".key"};
  const std::string request = base + ".csr";
  const std::string extensions = base + ".ext";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\n"
                            << "extendedKeyUsage=serverAuth\n"
                            << "subjectAltName=" << altNames << "\n";
  OpenSsl(LogPath(), QStringList{"req"} + kNewKey +
          QStringList{"-keyout", Q(files.key), "-out", Q(request), "-subj", "/CN=Ferrow test server"});
  // -CAcreateserial makes the serial-number file at the first signing.
  OpenSsl(LogPath(), QStringList{"x509", "-req", "-in", Q(request), "-CA", Q(m_certificate), "-CAkey", Q(m_key),
                      "-CAcreateserial", "-out", Q(files.certificate), "-days", days, "-extfile", Q(extensions)});
  return files;
}

NginxServer::Options HttpsOptions(const CertificateFiles& files, const std::string& locations) {
  return {locations, files.certificate, files.key};
}

std::string VsftpdTlsConfig(const CertificateFiles& files, bool implicit) {
  return "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
         "require_ssl_reuse=YES\nssl_ciphers=HIGH\n"
         "rsa_cert_file=" + files.certificate + "\nrsa_private_key_file=" + files.key + "\n" +
         (implicit ? "implicit_ssl=YES\n" : "");
}

CertificateFiles TestAuthority::SelfSigned(const std::string& altNames) const {
  const std::string base = NextPath("-self");
  const CertificateFiles files{base + ".pem", base + ".key"};
  OpenSsl(LogPath(), QStringList{"req", "-x509"} + kNewKey +
          QStringList{"-keyout", Q(files.key), "-out", Q(files.certificate), "-days", "2", "-subj",
                      "/CN=Ferrow self-signed server", "-addext", "subjectAltName=" + Q(altNames)});
  return files;
}

}  // namespace ferrow::test
