// DemoDriver: plays a script of user actions against the real windows, for the self-running
// demonstration (scripts/run.sh without a display). Off unless LUMACAST_DEMO_SCRIPT names a file.
//
// Thread: the interface thread.
#pragma once

#include <QObject>
#include <QStringList>

class GlimmerDialog;

class DemoDriver : public QObject {
  Q_OBJECT

 public:
  // The driver for the script named by LUMACAST_DEMO_SCRIPT, already started; null without one.
  static DemoDriver* startFromEnvironment(GlimmerDialog* window);

  DemoDriver(GlimmerDialog* window, const QStringList& steps);

 private:
  GlimmerDialog* window_;
  QStringList steps_;
};
