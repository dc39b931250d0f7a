// ReceiverInput: what the user of a full-screen box does with mouse and keyboard. The pointer
// would sit in the middle of the TV picture, so it is hidden while nothing moves it and comes
// back at the first motion; Escape quits the box, whichever of its widgets has the focus (the
// document view takes keys too). An application-wide event filter: it sees the motion and
// keys of every window of the box.
//
// Ownership: the window's event loop owns it on its stack, with the QApplication alive.
// Threads: the Qt interface thread.
#pragma once

#include <QObject>
#include <QTimer>

class ReceiverInput : public QObject {
 public:
  // `hide_pointer`: hide the pointer after `idle_ms` without motion (full screen only).
  ReceiverInput(bool hide_pointer, int idle_ms);
  ~ReceiverInput() override;
  ReceiverInput(const ReceiverInput&) = delete;
  ReceiverInput& operator=(const ReceiverInput&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void HidePointer();
  void ShowPointer();

  const bool hide_pointer_;
  bool hidden_ = false;
  QTimer idle_;
};
