/*
 * Checks view addresses: IsLoadableViewAddress accepts only valid http or https addresses with a
 * host, and SameOrigin compares their scheme, host (ignoring case) and port.
 */
#include "tools/box/document/view_address.h"

namespace {

int PortOf(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.port(scheme == QLatin1String("https")  ? 443
                  : scheme == QLatin1String("http") ? 80
                                                    : -1);
}

}  // namespace

bool IsLoadableViewAddress(const QUrl& address, QString* why) {
  if (!address.isValid()) {
    *why = QStringLiteral("not a valid address");
    return false;
  }
  const QString scheme = address.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    *why = QStringLiteral("not an http or https address");
    return false;
  }
  if (address.host().isEmpty()) {
    *why = QStringLiteral("no host");
    return false;
  }
  return true;
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         PortOf(a) == PortOf(b);
}
