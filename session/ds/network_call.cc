#include "session/ds/network_call.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "mmpcommon/thread.h"

namespace {

struct Completion {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool ran = false;
};

// The function and the caller's completion. Whatever becomes of the message (run, cleared with
// its sink, deleted with the queue), destroying the payload releases the caller.
class CallPayload : public MessagePayload {
 public:
  CallPayload(std::function<void()> fn, std::shared_ptr<Completion> completion)
      : fn_(std::move(fn)), completion_(std::move(completion)) {}
  ~CallPayload() override {
    std::lock_guard<std::mutex> hold(completion_->mutex);
    completion_->done = true;
    completion_->done_cv.notify_all();
  }
  void Run() {
    fn_();
    std::lock_guard<std::mutex> hold(completion_->mutex);
    completion_->ran = true;
  }

 private:
  std::function<void()> fn_;
  std::shared_ptr<Completion> completion_;
};

}  // namespace

bool NetworkCall::RunsHere() const {
  return thread_ == nullptr || thread_->IsCurrent() || !thread_->started();
}

bool NetworkCall::Run(const std::function<void()>& fn) {
  if (RunsHere()) {
    fn();
    return true;
  }
  // The caller's function outlives the wait, so the payload may refer to it.
  return Post([&fn] { fn(); }, -1);
}

bool NetworkCall::Post(std::function<void()> fn, int wait_ms) {
  if (RunsHere()) {
    fn();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  auto* payload = new CallPayload(std::move(fn), completion);
  const bool was_prompt = thread_->prompt_dispatch();
  thread_->SetPromptDispatch(true);
  if (!thread_->Post(this, 0, payload)) {
    delete payload;
    thread_->SetPromptDispatch(was_prompt);
    return false;
  }
  std::unique_lock<std::mutex> hold(completion->mutex);
  const auto done = [&] { return completion->done; };
  if (wait_ms < 0) {
    completion->done_cv.wait(hold, done);
  } else {
    completion->done_cv.wait_for(hold, std::chrono::milliseconds(wait_ms), done);
  }
  const bool ran = completion->ran;
  const bool finished = completion->done;
  hold.unlock();
  // A call still queued keeps the thread prompt until it has run; the caller decides after.
  if (finished) thread_->SetPromptDispatch(was_prompt);
  return ran;
}

void NetworkCall::OnMessage(QueuedMessage* msg) {
  auto* payload = static_cast<CallPayload*>(msg->payload);
  if (payload == nullptr) return;
  payload->Run();
  delete payload;
}
