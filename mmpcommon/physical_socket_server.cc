#include "mmpcommon/physical_socket_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "mmpcommon/message_sink.h"
#include "mmpcommon/physical_socket.h"
#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_errors.h"

namespace {

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
  return SocketErrorFromErrno(err);
}

}  // namespace

PhysicalSocketServer::~PhysicalSocketServer() {
  LockGuard guard(&lock_);
  registry_.clear();
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

Socket* PhysicalSocketServer::CreateEventSocket(int family, int type) {
  DispatchedSocket* socket = new DispatchedSocket(this);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

DispatchedSocket* PhysicalSocketServer::AdoptSocket(int descriptor) {
  DispatchedSocket* socket = new DispatchedSocket(this, descriptor);
  if (socket->Initialize()) return socket;
  delete socket;
  return nullptr;
}

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  LockGuard guard(&lock_);
  int fd = dispatcher->Descriptor();
  if (registry_.count(fd) != 0) return;
  if (registry_.size() >= kMaxDispatchers) {
    SDK_LOG_ERR("client count reach max,add failed. count=%d", static_cast<int>(kMaxDispatchers));
    return;
  }
  registry_[fd] = dispatcher;
  registry_changed_ = true;
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  LockGuard guard(&lock_);
  auto it = registry_.find(dispatcher->Descriptor());
  // Only its own entry: the descriptor number may already belong to another socket.
  if (it == registry_.end() || it->second != dispatcher) return;
  registry_.erase(it);
  registry_changed_ = true;
}

size_t PhysicalSocketServer::registered_count() {
  LockGuard guard(&lock_);
  return registry_.size();
}

bool PhysicalSocketServer::Wait(int ms, bool process_io) {
  const bool forever = ms == FOREVER;
  const int64_t stop = forever ? 0 : MonotonicMs() + std::max(ms, 0);
  int timeout = forever ? -1 : std::max(ms, 0);
  waiting_ = true;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    {
      LockGuard guard(&lock_);
      if (process_io) {
        int reads = 0;
        int writes = 0;
        for (const auto& entry : registry_) {
          uint8_t requested = entry.second->RequestedEvents();
          short events = 0;
          if ((requested & (DE_READ | DE_ACCEPT)) && reads < kMaxWatched) {
            events |= POLLIN;
            ++reads;
          }
          if ((requested & (DE_WRITE | DE_CONNECT)) && writes < kMaxWatched) {
            events |= POLLOUT;
            ++writes;
          }
          if (events != 0) fds.push_back(pollfd{entry.first, events, 0});
        }
      }
    }
    if (fds.empty()) {
      // Nothing to watch: sleep out the time, lock released, and never block for good.
      int sleep_ms = forever ? kIdleSleepMs : timeout;
      if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
      return true;
    }
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready <= 0) return true;
    DispatchReady(fds.data(), fds.size());
    if (!forever) timeout = static_cast<int>(std::max<int64_t>(0, stop - MonotonicMs()));
  }
}

void PhysicalSocketServer::DispatchReady(pollfd* fds, size_t count) {
  // The lock guards the registry walk but is released while a handler runs: handlers take their
  // owners' locks (a TCP client's), and those owners take this lock when they close or create a
  // socket, so holding it here would order the two locks both ways. A handler that adds or
  // removes a dispatcher ends the pass; the rest are served on the next one.
  LockGuard guard(&lock_);
  registry_changed_ = false;
  pollfd* end = fds + count;
  for (auto it = registry_.begin(); it != registry_.end();) {
    auto current = it++;
    const int fd = current->first;
    Dispatcher* dispatcher = current->second;
    pollfd* p = std::lower_bound(fds, end, fd, [](const pollfd& a, int b) { return a.fd < b; });
    if (p == end || p->fd != fd || p->revents == 0) continue;
    const bool readable = (p->events & POLLIN) && (p->revents & (POLLIN | POLLERR | POLLHUP));
    const bool writable = (p->events & POLLOUT) && (p->revents & (POLLOUT | POLLERR | POLLHUP));
    p->revents = 0;
    if (!readable && !writable) continue;
    const int err = PendingError(fd);
    const uint8_t requested = dispatcher->RequestedEvents();
    uint8_t flags = 0;
    if (readable) {
      if (requested & DE_ACCEPT) {
        flags = DE_ACCEPT;
      } else if (err != 0 || dispatcher->PeerClosed()) {
        flags = DE_CLOSE;
      } else {
        flags = DE_READ;
      }
    }
    if (writable) {
      if (requested & DE_CONNECT) {
        flags |= err == 0 ? DE_CONNECT : DE_CLOSE;
      } else {
        flags |= DE_WRITE;
      }
    }
    if (flags == 0) continue;
    lock_.Release();
    dispatcher->BeforeEvent(flags);
    dispatcher->OnEvent(flags, err);
    lock_.Acquire();
    // `it` stays valid unless the registry changed, and then the pass ends here.
    if (registry_changed_) break;
  }
}
