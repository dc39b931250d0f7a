/*
 * Runs a caller's function over and over on a std::thread until it answers false or Stop sets the
 * flag; CreateThread builds the wrapper stopped and Start launches the loop.
 */
#include "engine/video_engine/thread_wrapper.h"

#include <pthread.h>

namespace engine {

namespace {
std::atomic<unsigned int> g_next_thread_id{1};
}

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, void* obj,
                                           ThreadPriority /*prio*/, const char* thread_name) {
  // Priorities stay at the system default: raising them needs privileges we do not assume.
  if (func == nullptr) return nullptr;
  return new ThreadWrapper(func, obj, thread_name);
}

ThreadWrapper::ThreadWrapper(ThreadRunFunction func, void* obj, const char* name)
    : func_(func), obj_(obj), name_(name ? name : "") {}

ThreadWrapper::~ThreadWrapper() {
  Stop();
}

bool ThreadWrapper::Start(unsigned int& id) {
  // A started thread stays joinable until Stop joins it, so a second Start fails rather than
  // leaking a thread.
  if (thread_.joinable()) return false;
  stop_ = false;
  thread_ = std::thread(&ThreadWrapper::Loop, this);
  id = g_next_thread_id++;
  return true;
}

bool ThreadWrapper::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return true;
}

void ThreadWrapper::Loop() {
  // pthread names hold at most 16 bytes with the terminator, hence the cut to 15 characters.
  if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  while (!stop_.load()) {
    if (!func_(obj_)) break;
  }
}

}  // namespace engine
