#include "document_client/dts_token_text.h"

#include <QRegularExpression>

namespace {

// Index just past the JSON string literal that starts at `quote` (its opening '"'), or the text's
// size when it never ends.
int StringEnd(const QString& text, int quote) {
  for (int i = quote + 1; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\\')) {
      ++i;
    } else if (text[i] == QLatin1Char('"')) {
      return i + 1;
    }
  }
  return text.size();
}

// Appends the literal text[quote, end) with its contents shortened.
void AppendShortLiteral(const QString& text, int quote, int end, QString* out) {
  const bool closed = end - quote >= 2 && text[end - 1] == QLatin1Char('"');
  const QString contents = text.mid(quote + 1, end - quote - 1 - (closed ? 1 : 0));
  *out += QLatin1Char('"') + ShortToken(contents) + QLatin1Char('"');
}

}  // namespace

QString ShortToken(const QString& token) {
  return token.left(4) + QChar(0x2026);
}

QString WithShortTokens(const QString& body) {
  // A member name, the colon, and the start of its value.
  static const QRegularExpression kMember(
      QStringLiteral(R"re("(token|viewToken|viewTokens)"\s*:\s*)re"));
  QString out;
  int done = 0;
  QRegularExpressionMatchIterator matches = kMember.globalMatch(body);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    if (match.capturedStart() < done) continue;  // inside a value already shortened
    int at = match.capturedEnd();
    out += body.mid(done, at - done);
    done = at;
    if (at >= body.size()) break;
    if (body[at] == QLatin1Char('"')) {
      const int end = StringEnd(body, at);
      AppendShortLiteral(body, at, end, &out);
      done = end;
    } else if (body[at] == QLatin1Char('[')) {
      // Every string of the array, up to its closing bracket.
      out += QLatin1Char('[');
      ++at;
      while (at < body.size() && body[at] != QLatin1Char(']')) {
        if (body[at] == QLatin1Char('"')) {
          const int end = StringEnd(body, at);
          AppendShortLiteral(body, at, end, &out);
          at = end;
        } else {
          out += body[at++];
        }
      }
      done = at;
    }
  }
  out += body.mid(done);
  return out;
}
