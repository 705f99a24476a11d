#include "support/certificates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>

namespace ferrow::test {

namespace {

const QStringList kNewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// Runs openssl; records a test failure with its output when it fails.
bool OpenSsl(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("openssl"), arguments);
  const bool finished = process.waitForStarted(10000) && process.waitForFinished(60000);
  const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (!ok) {
    ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString() << " failed:\n"
                  << process.readAll().toStdString();
  }
  return ok;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

const TestAuthority& TestAuthority::Get() {
  static const TestAuthority authority;
  return authority;
}

TestAuthority::TestAuthority() : m_dir(std::make_unique<QTemporaryDir>()) {
  m_certificate = m_dir->path().toStdString() + "/authority.pem";
  m_key = m_dir->path().toStdString() + "/authority.key";
  OpenSsl(QStringList{"req", "-x509"} + kNewKey +
          QStringList{"-keyout", Q(m_key), "-out", Q(m_certificate), "-days", "2", "-subj", "/CN=Ferrow Test Authority",
                      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  setenv("SSL_CERT_FILE", m_certificate.c_str(), 1);
}

std::string TestAuthority::NextPath(const std::string& suffix) const {
  return m_dir->path().toStdString() + "/server" + std::to_string(++m_nIssued) + suffix;
}

CertificateFiles TestAuthority::Issue(const std::string& altNames) const {
  const std::string base = NextPath("");
  const CertificateFiles files{base + ".pem", base + ".key"};
  const std::string request = base + ".csr";
  const std::string extensions = base + ".ext";
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\n"
                            << "extendedKeyUsage=serverAuth\n"
                            << "subjectAltName=" << altNames << "\n";
  OpenSsl(QStringList{"req"} + kNewKey +
          QStringList{"-keyout", Q(files.key), "-out", Q(request), "-subj", "/CN=Ferrow test server"});
  OpenSsl(QStringList{"x509", "-req", "-in", Q(request), "-CA", Q(m_certificate), "-CAkey", Q(m_key),
                      "-CAcreateserial", "-out", Q(files.certificate), "-days", "2", "-extfile", Q(extensions)});
  return files;
}

NginxServer::Options HttpsOptions(const CertificateFiles& files, const std::string& locations) {
  NginxServer::Options options;
  options.certificate = files.certificate;
  options.key = files.key;
  options.locations = locations;
  return options;
}

CertificateFiles TestAuthority::SelfSigned(const std::string& altNames) const {
  const std::string base = NextPath("-self");
  const CertificateFiles files{base + ".pem", base + ".key"};
  OpenSsl(QStringList{"req", "-x509"} + kNewKey +
          QStringList{"-keyout", Q(files.key), "-out", Q(files.certificate), "-days", "2", "-subj",
                      "/CN=Ferrow self-signed server", "-addext", "subjectAltName=" + Q(altNames)});
  return files;
}

}  // namespace ferrow::test
