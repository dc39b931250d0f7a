// LossyRelay: a UDP forwarder for loopback tests. Each leg listens on an address of its own and
// forwards every datagram to one destination, sending from a socket on the same address, so
// the receiver sees the relay's address as the source. Each leg drops a random share of datagrams
// (repeatable from the relay's start value), plus any datagram the filter picks. A tap sees every
// datagram (benchmarks time pictures with it).
//
// Threads: legs, filter and tap are set up before Start; the relay thread runs filter and tap;
// SetLoss and the counters from any thread; Stop joins the thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/box/udp_socket.h"

class LossyRelay {
 public:
  // Answers true to drop the datagram. `leg` is the index AddLeg answered.
  using Filter = std::function<bool(int leg, const uint8_t* data, size_t length)>;
  using Tap = std::function<void(int leg, const uint8_t* data, size_t length, bool dropped)>;

  explicit LossyRelay(uint32_t random_start) : random_(random_start) {}
  ~LossyRelay() { Stop(); }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Listens on listen_ip:listen_port (0: a free port) and forwards to to_ip:to_port, dropping
  // the share `loss` (0..1). Answers the leg index, or -1 when a socket cannot be bound.
  int AddLeg(const std::string& listen_ip, uint16_t listen_port, const std::string& to_ip,
             uint16_t to_port, double loss);
  uint16_t port(int leg) const { return legs_[leg]->in.local_port(); }
  // Changes a leg's destination (before Start). False when the address does not parse.
  bool SetDestination(int leg, const std::string& to_ip, uint16_t to_port) {
    return MakeAddress(to_ip, to_port, &legs_[leg]->to);
  }
  void SetLoss(int leg, double loss) { legs_[leg]->loss_permille = static_cast<int>(loss * 1000); }
  // Holds each forwarded datagram of the leg for a random 0..max_ms (before Start). Like a queue
  // whose delay varies, a datagram leaves no earlier than the one before it, except for the share
  // `reorder` (0..1), which keeps its own hold and may overtake others: a path reorders a few
  // datagrams, not every one of a burst.
  void SetJitter(int leg, int max_ms, double reorder = 0.02) {
    legs_[leg]->jitter_ms = max_ms;
    legs_[leg]->reorder_permille = static_cast<int>(reorder * 1000);
  }
  // Changes the share of datagrams that may overtake others; also while the relay runs.
  void SetReorder(int leg, double reorder) {
    legs_[leg]->reorder_permille = static_cast<int>(reorder * 1000);
  }
  void set_filter(Filter filter) { filter_ = std::move(filter); }
  void set_tap(Tap tap) { tap_ = std::move(tap); }

  void Start();
  void Stop();

  int64_t forwarded(int leg) const { return legs_[leg]->forwarded; }
  int64_t dropped(int leg) const { return legs_[leg]->dropped; }

 private:
  struct Leg {
    UdpSocket in;
    UdpSocket out;
    sockaddr_in to{};
    std::atomic<int> loss_permille{0};
    std::atomic<int64_t> forwarded{0};
    std::atomic<int64_t> dropped{0};
    int jitter_ms = 0;
    std::atomic<int> reorder_permille{0};
    int64_t last_release_us = 0;                        // of the last datagram that kept its place
    std::multimap<int64_t, std::vector<uint8_t>> held;  // by release time, relay thread only
  };
  // Sends the held datagrams that are due; answers the microseconds until the next one (-1: none).
  int64_t ReleaseHeld();
  void Run();
  void Forward(int index, Leg* leg, const uint8_t* data, size_t length);

  std::vector<std::unique_ptr<Leg>> legs_;
  std::mt19937 random_;
  Filter filter_;
  Tap tap_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
