/*
 * Runs the relay thread. Run polls every leg's input and reads up to 256 datagrams per ready leg.
 * Forward drops each datagram by chance or by the filter, reports it to the tap, then either sends
 * it or queues it in `held` by release time. ReleaseHeld sends the due datagrams on every loop
 * turn and sets the poll timeout. Run sizes its poll list once, so legs must be added before
 * Start.
 */
#include "tests/tools/box/lossy_relay.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int LossyRelay::AddLeg(const std::string& listen_ip, uint16_t listen_port, const std::string& to_ip,
                       uint16_t to_port, double loss) {
  auto leg = std::make_unique<Leg>();
  if (leg->in.Bind(listen_ip, listen_port, 8 << 20) != 0) return -1;
  // Port 0 picks a free port on the listen address, so the receiver sees that address as the
  // source.
  if (leg->out.Bind(listen_ip, 0, 0) != 0) return -1;
  if (!MakeAddress(to_ip, to_port, &leg->to)) return -1;
  // Truncated to permille: 0.0255 becomes 25.
  leg->loss_permille = static_cast<int>(loss * 1000);
  legs_.push_back(std::move(leg));
  return static_cast<int>(legs_.size()) - 1;
}

void LossyRelay::Start() {
  if (running_) return;
  running_ = true;
  thread_ = std::thread(&LossyRelay::Run, this);
}

void LossyRelay::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void LossyRelay::Forward(int index, Leg* leg, const uint8_t* data, size_t length) {
  // A draw of 0..999 below the permille drops the datagram, so 25 drops about 2.5%. The filter is
  // only asked about datagrams that survive the draw.
  bool drop = static_cast<int>(random_() % 1000) < leg->loss_permille;
  if (!drop && filter_) drop = filter_(index, data, length);
  if (tap_) tap_(index, data, length, drop);
  if (drop) {
    ++leg->dropped;
    return;
  }
  if (leg->jitter_ms > 0) {
    // The hold is uniform over 0..jitter_ms x 1000 microseconds, inclusive.
    const int64_t hold_us = static_cast<int64_t>(random_() % (leg->jitter_ms * 1000 + 1));
    int64_t release_us = NowUs() + hold_us;
    // Most datagrams are moved to no earlier than the last in-order release: 3000 becomes 5000
    // after a 5000. Reordered datagrams keep their own time and leave last_release_us alone.
    if (static_cast<int>(random_() % 1000) >= leg->reorder_permille) {
      release_us = std::max(release_us, leg->last_release_us);
      leg->last_release_us = release_us;
    }
    leg->held.emplace(release_us, std::vector<uint8_t>(data, data + length));
  } else {
    leg->out.SendTo(data, length, leg->to);
  }
  // Queued datagrams already count as forwarded before they are sent.
  ++leg->forwarded;
}

int64_t LossyRelay::ReleaseHeld() {
  const int64_t now = NowUs();
  int64_t next = -1;
  for (auto& leg : legs_) {
    auto& held = leg->held;
    // The map is ordered by release time, so the loop stops at the first datagram that is not yet
    // due.
    while (!held.empty() && held.begin()->first <= now) {
      leg->out.SendTo(held.begin()->second.data(), held.begin()->second.size(), leg->to);
      held.erase(held.begin());
    }
    if (!held.empty()) {
      const int64_t wait = held.begin()->first - now;
      next = next < 0 ? wait : std::min(next, wait);
    }
  }
  return next;
}

void LossyRelay::Run() {
  std::vector<uint8_t> buffer(65536);
  std::vector<pollfd> fds(legs_.size());
  while (running_) {
    for (size_t i = 0; i < legs_.size(); ++i) fds[i] = {legs_[i]->in.fd(), POLLIN, 0};
    const int64_t next_us = ReleaseHeld();
    // At most 5 ms, so running_ and due datagrams are rechecked often. 3400 microseconds gives 3
    // ms; anything under 1000 gives 0.
    const int timeout_ms = next_us < 0 ? 5 : static_cast<int>(std::min<int64_t>(5, next_us / 1000));
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) continue;
    for (size_t i = 0; i < legs_.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // The cap of 256 keeps one busy leg from holding the loop, so other legs and held datagrams
      // still get served.
      for (int turn = 0; turn < 256; ++turn) {
        int n = legs_[i]->in.Receive(buffer.data(), buffer.size(), nullptr);
        if (n <= 0) break;
        Forward(static_cast<int>(i), legs_[i].get(), buffer.data(), static_cast<size_t>(n));
      }
    }
  }
}
