// Tokens in what the document service client prints or logs: only their first 4 characters and
// "…", so a log or a debug console never holds a usable token.
#pragma once

#include <QString>

// The first 4 characters of `token` followed by "…".
QString ShortToken(const QString& token);

// `body` (a service's reply, as text) with the values of its "token", "viewToken" and "viewTokens"
// members shortened by ShortToken; the rest stays as it is. Works on text that is not valid JSON
// too.
QString WithShortTokens(const QString& body);
