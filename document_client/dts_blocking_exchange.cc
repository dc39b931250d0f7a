/*
 * Waits on one network reply inside a local event loop. The loop ends at the first of these: the
 * single-shot timer fires, the reply finishes or fails, or the download grows past kMaxReplyBody.
 * A 2xx body is then turned into a JSON object. The caller keeps ownership of the reply, and this
 * code aborts it only on time-out or an oversized body.
 */
#include "document_client/dts_blocking_exchange.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QTimer>

#include "log4z/ui_log_line.h"
#include "document_client/dts_token_text.h"

std::optional<QJsonObject> RunBlockingExchange(QNetworkReply* reply, int limit_ms,
                                               const DtsExchangeTexts& texts) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  bool too_large = false;
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  const QMetaObject::Connection finished =
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  const QMetaObject::Connection failed =
      QObject::connect(reply, &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
  // A body larger than the limit is not waited for: its size is known from the header or while it
  // arrives.
  const QMetaObject::Connection progress = QObject::connect(
      reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        if (received > kMaxReplyBody || total > kMaxReplyBody) {
          too_large = true;
          loop.quit();
        }
      });
  timer.start(limit_ms);
  // A reply that finished before this point will not emit finished again, so the loop is skipped
  // rather than left waiting for the timer.
  if (!reply->isFinished()) loop.exec();
  QObject::disconnect(progress);

  // The single-shot timer stops being active only when it has fired, which tells a time-out apart
  // from every other reason the loop returned.
  if (!timer.isActive()) {
    PC_UI_LOG_WARN(texts.time_out);
    QObject::disconnect(finished);
    QObject::disconnect(failed);
    reply->abort();
    return std::nullopt;
  }
  timer.stop();
  if (too_large) {
    PC_UI_LOG_WARN("reply body too large");
    QObject::disconnect(finished);
    QObject::disconnect(failed);
    reply->abort();
    return std::nullopt;
  }
  if (reply->error() != QNetworkReply::NoError) {
    PC_UI_LOG_WARN("reply error " << static_cast<int>(reply->error()));
    return std::nullopt;
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return std::nullopt;

  // Reading one byte past the limit lets an oversized body that the progress check missed be
  // refused without reading all of it.
  const QByteArray body = reply->read(kMaxReplyBody + 1);
  if (body.size() > kMaxReplyBody) {
    PC_UI_LOG_WARN("reply body too large");
    return std::nullopt;
  }
  qDebug().noquote() << texts.reply + WithShortTokens(QString::fromUtf8(body));
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) {
    PC_UI_LOG_WARN("parse json failed");
    return std::nullopt;
  }
  if (!document.isObject()) return std::nullopt;
  return document.object();
}
