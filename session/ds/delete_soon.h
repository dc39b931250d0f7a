// DeleteSoon: deletes an object once its runtime thread's current dispatch has returned. A
// connection or TCP client closed from inside one of its own signals (a callback that stops the
// projection) must not be destroyed under that signal's emission.
//
// Threads: on `owner` (the thread that dispatches the object's events) the deletion is queued
// there; from any other thread, or when `owner` is quitting, the object is deleted at once, which
// is safe only while `owner` cannot dispatch its events (stopped, or waiting for this caller).
#pragma once

#include "mmpcommon/message_sink.h"
#include "mmpcommon/thread.h"

template <typename T>
void DeleteSoon(Thread* owner, T* object) {
  if (object == nullptr) return;
  auto* payload = new DisposeData<T>(object);
  if (owner == nullptr || !owner->IsCurrent() || !owner->Post(nullptr, DISPOSE_ID, payload)) {
    delete payload;
  }
}
