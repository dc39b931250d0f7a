/*
 * Routes Qt messages to standard error, dropping debug and info lines unless LUMACAST_CLI_DEBUG is
 * set.
 */
#include "tools/cli/qt_messages.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {

void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Other message types always print.
  if (type == QtDebugMsg || type == QtInfoMsg) {
    if (std::getenv("LUMACAST_CLI_DEBUG") == nullptr) return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

void QuietQtDebugMessages() {
  qInstallMessageHandler(QuietDebug);
}
