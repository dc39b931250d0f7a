/*
 * Splits a multipart/form-data body into FormPart records. FormBoundary takes the boundary from
 * the request's Content-Type. ParseMultipartForm then walks the body from one CRLF--boundary
 * delimiter to the next and hands each span to ParsePart, which splits headers from body at the
 * first blank line and reads the Content-Disposition parameters through HeaderParameter. A single
 * malformed part makes the whole form fail. The output vector is cleared at the start of each
 * call.
 */
#include "tools/docservice/multipart_form.h"

#include <QList>

namespace {

// The value of `key` among a header value's parameters ("form-data; name=\"x\"; filename=y"). A
// quoted value runs to the next quote, ';' included (clients escape a quote inside as %22).
bool HeaderParameter(const QByteArray& value, const QByteArray& key, QByteArray* out) {
  // The text before the first ';' is the media or disposition type, not a parameter, so the walk
  // starts after it; with no ';' there are no parameters at all.
  int at = value.indexOf(';');
  while (at >= 0 && at < value.size()) {
    ++at;  // past the ';'
    const int equals = value.indexOf('=', at);
    if (equals < 0) return false;
    const QByteArray name = value.mid(at, equals - at).trimmed().toLower();
    int end;
    QByteArray text;
    int start = equals + 1;
    while (start < value.size() && value[start] == ' ') ++start;
    // Example: in form-data; name="a;b" the quoted branch yields a;b, and the next ';' is looked
    // for only after the closing quote.
    if (start < value.size() && value[start] == '"') {
      const int close = value.indexOf('"', start + 1);
      if (close < 0) return false;
      text = value.mid(start + 1, close - start - 1);
      end = value.indexOf(';', close);
    } else {
      end = value.indexOf(';', start);
      // A bare value ends at the next ';' or at the end of the string; end < 0 then leaves the
      // loop after this parameter.
      text = value.mid(start, end < 0 ? -1 : end - start).trimmed();
    }
    if (name == key) {
      *out = text;
      return true;
    }
    at = end;
  }
  return false;
}

// Reads the part text (headers, blank line, body) into `part`.
bool ParsePart(const QByteArray& text, FormPart* part) {
  const int blank = text.indexOf("\r\n\r\n");
  if (blank < 0) return false;
  bool form_data = false;
  // Headers are split at LF and trimmed, which also drops the CR of each CRLF; lines without a
  // name before a colon are skipped.
  for (const QByteArray& line : text.left(blank).split('\n')) {
    const QByteArray header = line.trimmed();
    const int colon = header.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray key = header.left(colon).trimmed().toLower();
    const QByteArray value = header.mid(colon + 1).trimmed();
    if (key == "content-type") {
      part->content_type = value;
    } else if (key == "content-disposition") {
      // A later Content-Disposition line replaces whatever an earlier one set.
      form_data = value.toLower().startsWith("form-data") &&
                  HeaderParameter(value, "name", &part->name);
      part->has_filename = HeaderParameter(value, "filename", &part->filename);
    }
  }
  // The body is kept byte for byte; the CRLF before the next delimiter has already been cut off by
  // the caller.
  part->body = text.mid(blank + 4);
  return form_data && !part->name.isEmpty();
}

}  // namespace

QByteArray FormBoundary(const QByteArray& content_type) {
  if (!content_type.trimmed().toLower().startsWith("multipart/form-data")) return QByteArray();
  QByteArray boundary;
  if (!HeaderParameter(content_type, "boundary", &boundary)) return QByteArray();
  // RFC 2046: 1 to 70 characters.
  if (boundary.isEmpty() || boundary.size() > 70) return QByteArray();
  return boundary;
}

bool ParseMultipartForm(const QByteArray& boundary, const QByteArray& body,
                        std::vector<FormPart>* parts) {
  parts->clear();
  if (boundary.isEmpty()) return false;
  const QByteArray opening = "--" + boundary;
  // The CRLF before each later boundary belongs to the delimiter, not to the body of the part
  // before it.
  const QByteArray delimiter = "\r\n--" + boundary;
  int at;
  if (body.startsWith(opening)) {
    at = opening.size();
  } else {
    const int first = body.indexOf(delimiter);  // a preamble before the first boundary
    if (first < 0) return false;
    at = first + delimiter.size();
  }
  for (;;) {
    // After a boundary: "--" closes the body, CRLF starts a part.
    if (body.mid(at, 2) == "--") return !parts->empty();
    if (body.mid(at, 2) != "\r\n") return false;
    at += 2;
    const int next = body.indexOf(delimiter, at);
    if (next < 0) return false;
    FormPart part;
    if (!ParsePart(body.mid(at, next - at), &part)) return false;
    parts->push_back(std::move(part));
    at = next + delimiter.size();
  }
}
