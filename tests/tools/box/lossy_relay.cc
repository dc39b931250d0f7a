#include "tests/tools/box/lossy_relay.h"

#include <poll.h>

#include <algorithm>

int LossyRelay::AddLeg(const std::string& listen_ip, uint16_t listen_port, const std::string& to_ip,
                       uint16_t to_port, double loss) {
  auto leg = std::make_unique<Leg>();
  if (leg->in.Bind(listen_ip, listen_port, 8 << 20) != 0) return -1;
  if (leg->out.Bind(listen_ip, 0, 0) != 0) return -1;
  if (!MakeAddress(to_ip, to_port, &leg->to)) return -1;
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
  bool drop = static_cast<int>(random_() % 1000) < leg->loss_permille;
  if (!drop && filter_) drop = filter_(index, data, length);
  if (tap_) tap_(index, data, length, drop);
  if (drop) {
    ++leg->dropped;
    return;
  }
  ++leg->forwarded;
  const int jitter = leg->jitter_ms;
  if (jitter > 0) {
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(random_() % (static_cast<uint32_t>(jitter) * 1000));
    held_.emplace(due, Held{leg, std::vector<uint8_t>(data, data + length)});
    return;
  }
  leg->out.SendTo(data, length, leg->to);
}

int LossyRelay::ReleaseHeld() {
  const auto now = std::chrono::steady_clock::now();
  while (!held_.empty() && held_.begin()->first <= now) {
    Held& held = held_.begin()->second;
    held.leg->out.SendTo(held.bytes.data(), held.bytes.size(), held.leg->to);
    held_.erase(held_.begin());
  }
  if (held_.empty()) return -1;
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(held_.begin()->first - now).count());
}

void LossyRelay::Run() {
  std::vector<uint8_t> buffer(65536);
  std::vector<pollfd> fds(legs_.size());
  while (running_) {
    for (size_t i = 0; i < legs_.size(); ++i) fds[i] = {legs_[i]->in.fd(), POLLIN, 0};
    const int next_due = ReleaseHeld();
    const int wait_ms = next_due < 0 ? 5 : std::min(5, next_due);
    if (poll(fds.data(), fds.size(), wait_ms) <= 0) continue;
    for (size_t i = 0; i < legs_.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      for (int turn = 0; turn < 256; ++turn) {
        int n = legs_[i]->in.Receive(buffer.data(), buffer.size(), nullptr);
        if (n <= 0) break;
        Forward(static_cast<int>(i), legs_[i].get(), buffer.data(), static_cast<size_t>(n));
      }
    }
  }
}
