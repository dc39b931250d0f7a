// The view addresses the box loads: only web pages (http or https with a host). The box's
// browser engine gets no security updates, so it opens nothing but the address the PC sent,
// and nothing from another origin than that address.
#pragma once

#include <QString>
#include <QUrl>

// True when `address` is an http or https address with a host; otherwise false and `why`
// says what is wrong with it.
bool IsLoadableViewAddress(const QUrl& address, QString* why);

// True when `a` and `b` share scheme, host and port (default ports filled in).
bool SameOrigin(const QUrl& a, const QUrl& b);
