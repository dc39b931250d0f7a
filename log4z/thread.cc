#include "log4z/thread.h"

#include <system_error>

CThread::~CThread() {
  // A derived class joins in its own destructor; this only catches a forgotten join, which would
  // otherwise end the process.
  if (thread_.joinable()) thread_.join();
}

bool CThread::Start() {
  if (thread_.joinable()) return false;
  // std::thread reports a refused thread by throwing; nothing here throws, so turn it into false.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool CThread::Join() {
  if (!thread_.joinable()) return false;
  thread_.join();
  return true;
}
