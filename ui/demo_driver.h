// DemoDriver: plays a script of user actions on the real windows, for the self-running
// demonstration (scripts/run.sh without a display). Off unless LUMACAST_DEMO_SCRIPT names a file.
//
// The script has one step per line ("#" starts a comment):
//   code ROW TEXT           types TEXT into link-code row ROW (1 or 2), showing it when hidden
//   mode desktop|document   moves the mode switch
//   choose PATH             presses the choose button and picks PATH in the file dialog
//   start                   presses the start button of the current mode (returns after the wait)
//   wait-projecting SECONDS waits until the box accepted (fails the demo when it does not)
//   sleep SECONDS           lets the windows run
//   next | prev | comment   presses the document window's Next Page, Pre Page or Comment button
//   shot main|document PATH saves a picture of the window as the X server shows it
//   stop                    presses Disconnect
//   quit                    closes the main window (ending the program)
// Each step is printed on standard output as "demo: <step>"; a failed step prints
// "demo: failed: <why>" and closes the main window.
//
// Thread: the interface thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class GlimmerDialog;

class DemoDriver : public QObject {
  Q_OBJECT

 public:
  // The driver for the script named by LUMACAST_DEMO_SCRIPT, already started; null without one.
  static DemoDriver* startFromEnvironment(GlimmerDialog* window);

  DemoDriver(GlimmerDialog* window, const QStringList& steps);
  void start();

 private:
  void runNext();
  // Runs one step; false (with `why`) when it failed.
  bool runStep(const QStringList& words, QString* why);
  void waitThen(int timeout_ms, const std::function<bool()>& condition, const QString& what);
  void fail(const QString& why);

  GlimmerDialog* window_;
  QStringList steps_;
  int next_ = 0;
};
