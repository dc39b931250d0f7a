/*
 * Every session callback goes through Report, which prints its line, queues the event under the
 * mutex and wakes the loop. The main thread drains the queue with Take.
 */
#include "tools/cli/json_session_callback.h"

#include "tools/cli/json_line.h"

void JsonSessionCallback::onAcceptStartProjection() {
  Report(Kind::kAccept, 0, "onAcceptStartProjection", nullptr);
}

void JsonSessionCallback::onRejectProjection(int reject_reason) {
  Report(Kind::kReject, reject_reason, "onRejectProjection", "reject_reason");
}

void JsonSessionCallback::onPeerBusy() {
  Report(Kind::kBusy, 0, "onPeerBusy", nullptr);
}

void JsonSessionCallback::onStopProjectionRequest() {
  Report(Kind::kStop, 0, "onStopProjectionRequest", nullptr);
}

void JsonSessionCallback::onNoStreamProjectionCommandResponse(int command) {
  Report(Kind::kCommand, command, "onNoStreamProjectionCommandResponse", "command");
}

void JsonSessionCallback::Report(Kind kind, int value, const char* name, const char* value_key) {
  JsonLine line(name);
  line.AddSeconds("t", Elapsed());
  if (value_key != nullptr) line.Add(value_key, value);
  line.Print();
  {
    // Queued only after printing, so the line is out before the main thread can react to it.
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(Event{kind, value});
  }
  loop_->Wake();
}

std::deque<JsonSessionCallback::Event> JsonSessionCallback::Take() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::deque<Event> taken;
  // The swap empties the queue in one locked step, so no event is taken twice.
  taken.swap(events_);
  return taken;
}

double JsonSessionCallback::Elapsed() const {
  return std::chrono::duration<double>(CliEventLoop::Clock::now() - start_).count();
}
