#include "ui/demo_driver.h"

#include "ui/glimmer_qt_win.h"

DemoDriver* DemoDriver::startFromEnvironment(GlimmerDialog* window) {
  Q_UNUSED(window);
  return nullptr;
}

DemoDriver::DemoDriver(GlimmerDialog* window, const QStringList& steps)
    : window_(window), steps_(steps) {}
