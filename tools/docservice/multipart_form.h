// Reading a multipart/form-data request body (RFC 7578) into its parts.
#pragma once

#include <QByteArray>
#include <vector>

struct FormPart {
  QByteArray name;          // the Content-Disposition's name parameter
  QByteArray filename;      // its filename parameter, as sent (empty when absent)
  bool has_filename = false;
  QByteArray content_type;  // the part's Content-Type, empty when absent
  QByteArray body;
};

// The boundary named by a Content-Type header value ("multipart/form-data; boundary=..."), or
// empty when the value names no form or no usable boundary.
QByteArray FormBoundary(const QByteArray& content_type);

// Splits `body` at `boundary` into parts. False when the body does not follow the format: no
// opening boundary, a part without a blank line after its headers, no closing boundary, a part
// without a form-data Content-Disposition carrying a name.
bool ParseMultipartForm(const QByteArray& boundary, const QByteArray& body,
                        std::vector<FormPart>* parts);
