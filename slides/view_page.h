// The view page of one view token: the slides of a stored document, one at a time.
//
// The page asks the service for the conversion's state until the slides are ready (or the
// conversion failed, which the page then says), then shows slide 1. Up and Down page back and
// forward. For scripts of the viewer it offers:
//   dts_currentPage       the slide shown, from 1 (0 while none is shown)
//   dts_pageCount         the number of slides (0 until they are ready)
//   dts_showOrHideNotes() shows or hides the notes panel under the slide
// Its title is "<current> / <count> - <document name>" once the slides are ready.
#pragma once

#include <QByteArray>
#include <QString>

// The page for `view_token` showing `document_name`; `status_bar` shows the page number bar.
QByteArray ViewPageHtml(const QString& view_token, const QString& document_name, bool status_bar);

// The page for an unknown view token.
QByteArray UnknownViewPageHtml();
