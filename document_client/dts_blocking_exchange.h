// One HTTP exchange of the document service client, run to its end while the caller waits.
//
// The reply runs inside a local event loop (the interface keeps repainting and delivering events)
// until it finishes, fails, exceeds its time limit or its body grows beyond kMaxReplyBody. Every
// failure gives an empty result:
//   time limit reached  -> logs `texts.time_out`, aborts the request;
//   transport error     -> logs "reply error " and the QNetworkReply::NetworkError code;
//   body too large      -> logs "reply body too large", aborts the request;
//   status not 2xx      -> nothing logged;
//   body not JSON       -> logs "parse json failed";
//   JSON but no object  -> nothing logged.
// The body is printed on Qt's debug output after `texts.reply`, with its tokens shortened.
//
// Threads: the interface thread.
#pragma once

#include <QJsonObject>
#include <optional>

class QNetworkReply;

struct DtsExchangeTexts {
  const char* time_out;  // logged when the time limit is reached
  const char* reply;     // printed before the body
};

// Reply bodies above this many bytes are refused.
constexpr qint64 kMaxReplyBody = 1 << 20;

// Waits for `reply` (owned by the caller, who deletes it afterwards) for at most `limit_ms` and
// gives its body's JSON object.
std::optional<QJsonObject> RunBlockingExchange(QNetworkReply* reply, int limit_ms,
                                               const DtsExchangeTexts& texts);
