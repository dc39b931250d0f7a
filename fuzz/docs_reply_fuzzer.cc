// Replies of the document services as the client reads them: the body as text with its tokens
// shortened for the log (a scanner that must cope with text that is not JSON), then the JSON
// object and the members the client takes from it (data.token, data.id, value.viewTokens).
//
// Input: the reply body.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document_client/dts_token_text.h"

namespace {

// A token the shortened text must not hold whole: long, plain, and only once in the body.
void CheckHidden(const QString& token, const QString& body, const QString& shortened) {
  if (token.size() < 8 || token.contains(QLatin1Char('\\')) || token.contains(QLatin1Char('"'))) {
    return;
  }
  if (body.count(token) != 1) return;
  if (shortened.contains(token)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QString body = QString::fromUtf8(bytes);
  const QString shortened = WithShortTokens(body);

  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return 0;
  const QJsonObject reply = document.object();
  std::vector<QString> tokens;
  const QJsonValue top = reply.value(QLatin1String("token"));
  if (top.isString()) tokens.push_back(top.toString());
  const QJsonValue data_value = reply.value(QLatin1String("data"));
  if (data_value.isObject()) {
    const QJsonValue token = data_value.toObject().value(QLatin1String("token"));
    if (token.isString()) tokens.push_back(token.toString());
    data_value.toObject().value(QLatin1String("id")).toString();
  }
  const QJsonValue value = reply.value(QLatin1String("value"));
  if (value.isObject()) {
    const QJsonValue views = value.toObject().value(QLatin1String("viewTokens"));
    if (views.isArray()) {
      for (const QJsonValue& view : views.toArray()) {
        if (view.isString()) tokens.push_back(view.toString());
      }
    }
  }
  // Only members of the top-level object whose name is the whole key are sure to be shortened
  // when the body has no other member of the same name deeper down.
  if (bytes.count("\"token\"") + bytes.count("\"viewTokens\"") + bytes.count("\"viewToken\"") !=
      static_cast<int>(reply.contains(QLatin1String("token"))) +
          static_cast<int>(data_value.isObject() &&
                           data_value.toObject().contains(QLatin1String("token"))) +
          static_cast<int>(value.isObject() &&
                           value.toObject().contains(QLatin1String("viewTokens")))) {
    return 0;
  }
  for (const QString& token : tokens) CheckHidden(token, body, shortened);
  return 0;
}
