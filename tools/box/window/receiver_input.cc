/*
 * Installs itself as an application-wide event filter, so Escape quits from any widget. When
 * asked, it hides the pointer with an override cursor, and a single-shot timer hides it again
 * after each spell without motion.
 */
#include "tools/box/window/receiver_input.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

ReceiverInput::ReceiverInput(bool hide_pointer, int idle_ms) : hide_pointer_(hide_pointer) {
  // The QApplication must already exist when this is constructed.
  QCoreApplication::instance()->installEventFilter(this);
  if (!hide_pointer_) return;
  idle_.setSingleShot(true);
  idle_.setInterval(idle_ms);
  QObject::connect(&idle_, &QTimer::timeout, [this]() { HidePointer(); });
  // Nothing has moved the pointer yet: the screen starts without it.
  HidePointer();
}

ReceiverInput::~ReceiverInput() {
  QCoreApplication::instance()->removeEventFilter(this);
  ShowPointer();
}

bool ReceiverInput::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    QCoreApplication::quit();
    return true;
  }
  if (hide_pointer_ && event->type() == QEvent::MouseMove) {
    ShowPointer();
    idle_.start();
  }
  return QObject::eventFilter(watched, event);
}

// An override cursor covers every window of the box, the document view's included.
void ReceiverInput::HidePointer() {
  // The flag keeps at most one override cursor pushed, so a single restore undoes it.
  if (hidden_) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
  hidden_ = true;
}

void ReceiverInput::ShowPointer() {
  if (!hidden_) return;
  QGuiApplication::restoreOverrideCursor();
  hidden_ = false;
}
