/*
 * Checks a certificate chain against the authorities of one PEM file alone by swapping Qt's
 * process-wide default TLS configuration around a single verify call. Missing input, no
 * verification support or a file with no certificates gives false.
 */
#include "ui/certificate_check.h"

#include <QSslConfiguration>
#include <QSslSocket>

bool ChainVerifiesAgainstCaFile(const QList<QSslCertificate>& chain, const QString& host_name,
                                const QString& ca_file) {
  if (ca_file.isEmpty() || chain.isEmpty()) return false;
  if (!QSslSocket::isFeatureSupported(QSsl::SupportedFeature::CertificateVerification)) {
    return false;
  }
  const QList<QSslCertificate> authorities = QSslCertificate::fromPath(ca_file, QSsl::Pem);
  if (authorities.isEmpty()) return false;
  // QSslCertificate::verify checks against the default configuration's authorities: let them be
  // the file's alone for the one call.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration only_file = saved;
  only_file.setCaCertificates(authorities);
  QSslConfiguration::setDefaultConfiguration(only_file);
  const QList<QSslError> errors = QSslCertificate::verify(chain, host_name);
  // The saved configuration is restored at once; the error list already holds the result.
  QSslConfiguration::setDefaultConfiguration(saved);
  return errors.isEmpty();
}
