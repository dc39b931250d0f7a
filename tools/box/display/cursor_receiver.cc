/*
 * Runs a receive thread that drains the UDP socket and drops datagrams whose sender is not the
 * address set through SetPc. It parses the rest with ParseCursorDatagram and folds the good ones
 * into the shared CursorState under lock_. Readers call state() for a full copy, or counters() to
 * skip the image. Malformed and image datagrams also become event lines, written after the lock is
 * released.
 */
#include "tools/box/display/cursor_receiver.h"

#include <arpa/inet.h>

#include "tools/box/control/box_event_log.h"

namespace {

// Malformed datagrams are all counted; only this many are written as event lines.
constexpr int64_t kMalformedEventsShown = 20;

}  // namespace

CursorReceiver::CursorReceiver(BoxEventLog* log) : log_(log) {}

CursorReceiver::~CursorReceiver() {
  Stop();
}

int CursorReceiver::Start(const std::string& host, uint16_t port) {
  if (socket_.Bind(host, port, 0) != 0) return -1;
  running_ = true;
  thread_ = std::thread(&CursorReceiver::Run, this);
  return 0;
}

// The socket closes only after the join, so Run never reads from a socket being closed.
void CursorReceiver::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  socket_.Close();
}

void CursorReceiver::SetPc(const std::string& pc) {
  std::lock_guard<std::mutex> guard(lock_);
  // An empty or unparsable address makes inet_pton fail, which clears have_pc_ and lets any sender
  // through again.
  have_pc_ = inet_pton(AF_INET, pc.c_str(), &pc_) == 1;
}

void CursorReceiver::Run() {
  // One byte more than the largest datagram, so a longer one shows as such.
  std::vector<uint8_t> buffer(CursorDatagram::kMaxSize + 1);
  while (running_) {
    // The 100 ms wait bounds how long Stop waits for the thread to see running_ turn false.
    if (UdpSocket::WaitReadable(&socket_, nullptr, 100) == 0) continue;
    sockaddr_in from{};
    int length;
    // Drains every queued datagram before waiting again. A datagram longer than kMaxSize fills the
    // whole buffer, so it arrives as kMaxSize + 1 bytes and is refused as oversized.
    while ((length = socket_.Receive(buffer.data(), buffer.size(), &from)) > 0) {
      OnDatagram(buffer.data(), static_cast<size_t>(length), from);
    }
  }
}

void CursorReceiver::OnDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (have_pc_ && from.sin_addr.s_addr != pc_.s_addr) {
      ++state_.foreign;
      return;
    }
  }
  // Parsed without the lock: datagram_ belongs to the receive thread, and parsing does not hold up
  // readers of state().
  CursorParseResult result = ParseCursorDatagram(data, length, &datagram_);
  std::unique_lock<std::mutex> guard(lock_);
  if (result != CursorParseResult::kOk) {
    // The count is taken under the lock, so only the first 20 malformed datagrams are logged while
    // all of them are counted.
    int64_t count = ++state_.malformed;
    guard.unlock();
    if (log_ != nullptr && count <= kMalformedEventsShown) {
      log_->Event("cursor_malformed", JsonFields()
                                          .Add("reason", CursorParseResultName(result))
                                          .Add("length", static_cast<int64_t>(length)));
    }
    return;
  }
  const CursorDatagram& d = datagram_;
  state_.have_position = true;
  state_.x = d.x;
  state_.y = d.y;
  state_.screen_width = d.screen_width;
  state_.screen_height = d.screen_height;
  ++state_.version;
  if (!d.has_image) {
    ++state_.positions;
    return;
  }
  ++state_.images;
  state_.have_image = true;
  state_.image_width = d.cursor_width;
  state_.image_height = d.cursor_height;
  // The image is copied into the shared state so the next parse can reuse datagram_. The event
  // line below reads datagram_ after unlocking, which is safe only because the receive thread
  // alone writes it.
  state_.rgba = d.rgba;
  guard.unlock();
  if (log_ != nullptr) {
    log_->Event("cursor_image", JsonFields()
                                    .Add("width", d.cursor_width)
                                    .Add("height", d.cursor_height)
                                    .Add("x", d.x)
                                    .Add("y", d.y)
                                    .Add("screen_width", d.screen_width)
                                    .Add("screen_height", d.screen_height));
  }
}

CursorState CursorReceiver::state() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

CursorState CursorReceiver::counters() const {
  std::lock_guard<std::mutex> guard(lock_);
  CursorState copy;
  copy.have_image = state_.have_image;
  copy.have_position = state_.have_position;
  copy.x = state_.x;
  copy.y = state_.y;
  copy.screen_width = state_.screen_width;
  copy.screen_height = state_.screen_height;
  copy.image_width = state_.image_width;
  copy.image_height = state_.image_height;
  copy.images = state_.images;
  copy.positions = state_.positions;
  copy.malformed = state_.malformed;
  copy.foreign = state_.foreign;
  copy.version = state_.version;
  return copy;
}
