#include "session/ds/network_call.h"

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
  CallPayload(const std::function<void()>* fn, std::shared_ptr<Completion> completion)
      : fn_(fn), completion_(std::move(completion)) {}
  ~CallPayload() override {
    std::lock_guard<std::mutex> hold(completion_->mutex);
    completion_->done = true;
    completion_->done_cv.notify_all();
  }
  void Run() {
    (*fn_)();
    std::lock_guard<std::mutex> hold(completion_->mutex);
    completion_->ran = true;
  }

 private:
  const std::function<void()>* fn_;
  std::shared_ptr<Completion> completion_;
};

}  // namespace

bool NetworkCall::Run(const std::function<void()>& fn) {
  if (thread_ == nullptr || thread_->IsCurrent() || !thread_->started()) {
    fn();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  auto* payload = new CallPayload(&fn, completion);
  const bool was_prompt = thread_->prompt_dispatch();
  thread_->SetPromptDispatch(true);
  if (!thread_->Post(this, 0, payload)) {
    delete payload;
    thread_->SetPromptDispatch(was_prompt);
    return false;
  }
  std::unique_lock<std::mutex> hold(completion->mutex);
  completion->done_cv.wait(hold, [&] { return completion->done; });
  const bool ran = completion->ran;
  hold.unlock();
  thread_->SetPromptDispatch(was_prompt);
  return ran;
}

void NetworkCall::OnMessage(QueuedMessage* msg) {
  auto* payload = static_cast<CallPayload*>(msg->payload);
  if (payload == nullptr) return;
  payload->Run();
  delete payload;
}
