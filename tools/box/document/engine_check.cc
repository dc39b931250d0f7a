#include "tools/box/document/engine_check.h"

#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

bool BrowserEngineCanStart(QString* why) {
  if (geteuid() != 0) return true;
  // The engine takes either as switching its sandbox off (whatever the variable's value).
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
  if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) return true;
  *why = QStringLiteral(
      "the browser engine does not run as root unless QTWEBENGINE_DISABLE_SANDBOX is set");
  return false;
}
