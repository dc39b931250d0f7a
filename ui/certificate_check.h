// Whether a server's certificate chain is trusted by a CA file of our own (the setting for the
// document services), for views whose engine does not read that file itself.
//
// Thread: the interface thread (it swaps the process's default TLS configuration for the check).
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// True only when `ca_file` names a readable PEM file and `chain` (leaf first) verifies against the
// certificates in it for `host_name`.
bool ChainVerifiesAgainstCaFile(const QList<QSslCertificate>& chain, const QString& host_name,
                                const QString& ca_file);
