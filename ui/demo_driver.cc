/*
 * Plays a script of steps, read from the file named in an environment variable, on the main
 * window, scheduling each step through Qt timers so the event loop runs between steps. runNext
 * takes the next step and hands its words to runStep. runStep acts and queues runNext again,
 * either directly through then, from a deferred lambda, or from the poll in waitThen. A failing
 * step calls fail, which closes the window, and no further step is scheduled.
 */
#include "ui/demo_driver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "ui/glimmer_qt_win.h"
#include "ui/no_stream_projection_dialog.h"

namespace {

void Say(const QString& text) {
  // Flushed so each line shows at once even when standard output is a pipe.
  printf("demo: %s\n", text.toLocal8Bit().constData());
  fflush(stdout);
}

// Presses a button as the mouse would: pressed, released, clicked.
bool Press(QWidget* root, const char* name) {
  auto* button = root->findChild<QPushButton*>(name);
  // A hidden button counts as missing, so the step fails instead of pressing something the user
  // could not see.
  if (button == nullptr || !button->isVisible()) return false;
  button->click();
  return true;
}

}  // namespace

DemoDriver* DemoDriver::startFromEnvironment(GlimmerDialog* window) {
  const QString path = qEnvironmentVariable("LUMACAST_DEMO_SCRIPT");
  if (path.isEmpty()) return nullptr;
  QFile file(path);
  QStringList steps;
  if (file.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : file.readAll().split('\n')) {
      // section('#', 0, 0) keeps what precedes any "#": "sleep 2 # settle" becomes "sleep 2", and
      // blank or comment-only lines are dropped.
      const QString step = QString::fromUtf8(line).section('#', 0, 0).trimmed();
      if (!step.isEmpty()) steps.append(step);
    }
  } else {
    // An unreadable file still gives a started driver with no steps, which does nothing.
    Say("failed: cannot read " + path);
  }
  auto* driver = new DemoDriver(window, steps);
  driver->start();
  return driver;
}

DemoDriver::DemoDriver(GlimmerDialog* window, const QStringList& steps)
    : window_(window), steps_(steps) {}

// The first step waits 500 ms so the window can appear first.
void DemoDriver::start() { QTimer::singleShot(500, this, &DemoDriver::runNext); }

void DemoDriver::runNext() {
  // Past the last step the chain ends, and nothing more is scheduled.
  if (next_ >= steps_.size()) return;
  const QString step = steps_[next_++];
  Say(step);
  QString why;
  if (!runStep(step.split(' ', Qt::SkipEmptyParts), &why)) {
    fail(why);
    return;
  }
}

bool DemoDriver::runStep(const QStringList& words, QString* why) {
  const QString verb = words.value(0);
  // then queues the next step 100 ms later; synchronous steps reach it at the end of runStep, and
  // asynchronous ones call it themselves or schedule runNext another way.
  auto then = [this] { QTimer::singleShot(100, this, &DemoDriver::runNext); };
  if (verb == "code" && words.size() == 3) {
    const int row = words[1].toInt();
    auto* edit = window_->findChild<QLineEdit*>(QString("linkCodeEdit%1").arg(row));
    // The comma expression sets why and returns false in one statement.
    if (edit == nullptr) return *why = "no row " + words[1], false;
    // A hidden row is shown by the same handler as the add button.
    if (!edit->isVisible()) window_->onAddProjectionClicked();
    edit->setText(words[2]);
  } else if (verb == "mode" && words.size() == 2) {
    // Any word other than "document" selects position 0.
    window_->findChild<QSlider*>("modeSlider")->setValue(words[1] == "document" ? 1 : 0);
  } else if (verb == "choose" && words.size() >= 2) {
    // The words are rejoined with single spaces, so a path with spaces survives, but runs of
    // spaces collapse to one.
    const QString path = words.mid(1).join(' ');
    // The file dialog is modal, so it must be answered from a timer started before the press; the
    // timer checks every 50 ms for the active modal dialog.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, poll, [poll, path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      // Typed into the name field as a whole path, as a user may.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name != nullptr && name->text() != path) name->setText(path);
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QPushButton* open = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
      if (open == nullptr || !open->isEnabled()) return;  // not ready yet: the next tick
      // The poll deletes itself once it has clicked Open.
      poll->deleteLater();
      open->click();
    });
    poll->start(50);
    // The choose button returns once the document is uploaded.
    QTimer::singleShot(0, this, [this, then] {
      Press(window_, "chooseButton");
      Say("message: " + window_->findChild<QLabel*>("messageLabel")->text());
      then();
    });
    return true;
  } else if (verb == "start") {
    QTimer::singleShot(0, this, [this, then] {
      // Tries the desktop-mode button first, then the document-mode one; Press takes only a
      // visible one.
      if (!Press(window_, "startButton") && !Press(window_, "documentStartButton")) {
        fail("no start button");
        return;
      }
      const QString message = window_->findChild<QLabel*>("messageLabel")->text();
      if (!message.isEmpty()) Say("message: " + message);
      then();
    });
    return true;
  } else if (verb == "wait-projecting" && words.size() == 2) {
    // The seconds become milliseconds (2.5 gives 2500); waitThen calls runNext itself instead of
    // then.
    waitThen(static_cast<int>(words[1].toDouble() * 1000),
             [this] { return window_->state() == Pc_State_Server_Accept_Projection; },
             "the box did not accept");
    return true;
  } else if (verb == "sleep" && words.size() == 2) {
    // sleep schedules runNext directly and skips the extra 100 ms of then.
    QTimer::singleShot(static_cast<int>(words[1].toDouble() * 1000), this, &DemoDriver::runNext);
    return true;
  } else if (verb == "next" || verb == "prev" || verb == "comment") {
    const char* name = verb == "next"   ? "nextPageButton"
                       : verb == "prev" ? "prePageButton"
                                        : "commentButton";
    if (!Press(window_->noStreamProjectionDialog(), name)) return *why = "no document window", false;
  } else if (verb == "shot" && words.size() >= 3) {
    QWidget* target =
        words[1] == "document" ? static_cast<QWidget*>(window_->noStreamProjectionDialog()) : window_;
    // A hidden window is shown first so there is something to grab.
    if (!target->isVisible()) target->showNormal();
    const QString path = words.mid(2).join(' ');
    if (!target->screen()->grabWindow(target->winId()).save(path)) {
      return *why = "cannot write " + path, false;
    }
  } else if (verb == "stop") {
    // Restored first, because a started projection minimizes the main window.
    if (window_->isMinimized()) window_->showNormal();
    if (!Press(window_, "startButton")) return *why = "no stop button", false;
  } else if (verb == "quit") {
    // quit schedules nothing more.
    window_->close();
    return true;
  } else {
    return *why = "unknown step", false;
  }
  then();
  return true;
}

void DemoDriver::waitThen(int timeout_ms, const std::function<bool()>& condition,
                          const QString& what) {
  // The poll is freed through deleteLater and the elapsed timer with delete, on both exits of the
  // lambda.
  auto* poll = new QTimer(this);
  auto* waited = new QElapsedTimer();
  waited->start();
  connect(poll, &QTimer::timeout, this, [=] {
    // The condition is tested before the timeout at each 100 ms tick, so a condition that holds on
    // the last tick still passes.
    if (condition()) {
      poll->deleteLater();
      delete waited;
      runNext();
    } else if (waited->elapsed() > timeout_ms) {
      poll->deleteLater();
      delete waited;
      fail(what);
    }
  });
  poll->start(100);
}

void DemoDriver::fail(const QString& why) {
  Say("failed: " + why);
  // Closing the main window ends the script, because no further step is scheduled.
  window_->close();
}
