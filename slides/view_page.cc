/*
 * Builds the HTML of a slide view by filling a fixed template. The status-bar flag, the view token
 * and the document name go in as JavaScript literals. The page's own script then polls
 * /viewDoc/state with the token and loads each slide from /viewDoc/slide. The page for an unknown
 * token is fixed text.
 */
#include "slides/view_page.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A text as a JavaScript string literal that cannot end the script element.
QByteArray ScriptString(const QString& text) {
  // A one-element JSON array is serialised because QJsonDocument holds no bare string; its quoting
  // and escaping also make a valid JavaScript string literal. Example: a"b becomes ["a\"b"], and
  // then "a\"b".
  QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  json = json.mid(1, json.size() - 2);  // the one element of the array
  return json.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026");
}

// ViewPageHtml replaces each placeholder below once. While the document converts, the script polls
// again every 300 ms, and after a network error every 1000 ms. A non-200 answer counts as failed,
// which stops the polling.
const char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Loading</title>
<style>
html, body { margin: 0; height: 100%; background: #202020; color: #e0e0e0;
             font-family: sans-serif; overflow: hidden; }
#stage { position: absolute; left: 0; right: 0; top: 0; bottom: 0; display: flex;
         align-items: center; justify-content: center; }
body.notes #stage { bottom: 20%; }
#slide { max-width: 100%; max-height: 100%; display: none; }
#message { font-size: 24px; padding: 2em; text-align: center; }
#notes { position: absolute; left: 0; right: 0; bottom: 0; height: 20%; display: none;
         background: #303030; padding: 1em; box-sizing: border-box; }
body.notes #notes { display: block; }
#bar { position: absolute; right: 1em; bottom: 0.5em; font-size: 14px; display: none; }
</style></head>
<body>
<div id="stage"><div id="message">Converting the document...</div><img id="slide" alt=""></div>
<div id="notes"></div>
<div id="bar"></div>
<script>
var dts_currentPage = 0;
var dts_pageCount = 0;
(function () {
  var token = @TOKEN@;
  var name = @NAME@;
  var statusBar = @STATUS_BAR@;
  var query = "?viewToken=" + encodeURIComponent(token);
  var slide = document.getElementById("slide");
  var message = document.getElementById("message");
  var bar = document.getElementById("bar");
  var notes = document.getElementById("notes");

  function show(page) {
    if (page < 1 || page > dts_pageCount) return;
    dts_currentPage = page;
    slide.src = "/viewDoc/slide" + query + "&page=" + page;
    document.title = page + " / " + dts_pageCount + " - " + name;
    bar.textContent = page + " / " + dts_pageCount;
    notes.textContent = "Slide " + page + ": no notes.";
  }
  function ready(count) {
    dts_pageCount = count;
    message.style.display = "none";
    slide.style.display = "block";
    if (statusBar) bar.style.display = "block";
    show(1);
  }
  function failed() {
    message.textContent = "This document cannot be shown: LibreOffice could not read it.";
    document.title = "Cannot show " + name;
  }
  function poll() {
    var request = new XMLHttpRequest();
    request.open("GET", "/viewDoc/state" + query);
    request.onload = function () {
      var state = request.status == 200 ? JSON.parse(request.responseText) : {state: "failed"};
      if (state.state == "ready") ready(state.pageCount);
      else if (state.state == "failed") failed();
      else setTimeout(poll, 300);
    };
    request.onerror = function () { setTimeout(poll, 1000); };
    request.send();
  }
  window.dts_showOrHideNotes = function () {
    document.body.classList.toggle("notes");
  };
  document.addEventListener("keydown", function (event) {
    if (event.key == "ArrowDown") { show(dts_currentPage + 1); event.preventDefault(); }
    else if (event.key == "ArrowUp") { show(dts_currentPage - 1); event.preventDefault(); }
  });
  poll();
})();
</script>
</body></html>
)HTML";

}  // namespace

QByteArray ViewPageHtml(const QString& view_token, const QString& document_name,
                        bool status_bar) {
  QByteArray page(kPage);
  // The client's text goes in last, so nothing in it is taken for a placeholder.
  page.replace("@STATUS_BAR@", status_bar ? "true" : "false");
  page.replace("@TOKEN@", ScriptString(view_token));
  page.replace("@NAME@", ScriptString(document_name));
  return page;
}

QByteArray UnknownViewPageHtml() {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Unknown view</title></head>"
         "<body><p>This view does not exist.</p></body></html>\n";
}
