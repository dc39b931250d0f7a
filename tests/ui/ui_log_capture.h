// The interface log of this test process, in a folder of its own.
#pragma once

#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "log4z/log4z.h"
#include "log4z/log4z_paths.h"
#include "log4z/ui_log_line.h"
#include "tests/tools/docservice/docservice_fixture.h"

class UiLogCapture {
 public:
  // Call before anything logs: the logger takes its folder when first used.
  UiLogCapture() {
    setenv("LUMACAST_LOG_DIR", qPrintable(dir_.path()), 1);
    ILog4zManager::Instance()->SetDisplay(LOG4Z_MAIN_LOGGER_ID, false);
    ILog4zManager::Instance()->Start();
  }

  // Everything logged so far (waits until a marker line written now has reached the file).
  QString Text() {
    const QString marker = QUuid::createUuid().toString();
    PC_UI_LOG_DEBUG(marker.toStdString());
    QString text;
    WaitUntil(
        [&] {
          text = Read();
          return text.contains(marker);
        },
        10000);
    return text;
  }

 private:
  QString Read() const {
    QString all;
    for (const QString& name : QDir(dir_.path()).entryList({"*.log"}, QDir::Files)) {
      QFile file(dir_.path() + "/" + name);
      if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
    }
    return all;
  }

  QTemporaryDir dir_;
};
