// NackList: the sequence numbers the box is missing and asks the PC to send again. A gap opens
// when a packet arrives beyond the highest one seen; each missing number is asked for once the
// reorder tolerance has passed since its gap opened (a path that reorders delivers it a little
// late), then again after about one round trip while it is still missing, and given up after
// `max_tries` requests. Time is passed in, so the schedule is testable without sleeping.
//
// The reorder tolerance starts at `reorder_ms` and learns the path: a packet that arrives
// unasked after its gap opened was reordered, and when it came later than half the tolerance,
// the tolerance grows to twice its lateness (up to `max_reorder_ms`), so that such packets are
// not asked for again. It is kept for the stream's life: a path that reorders goes on doing so.
//
// Not thread-safe: the box's receive thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class NackList {
 public:
  struct Options {
    int max_tries = 4;
    int min_interval_ms = 5;  // floor for the re-send interval on a near-zero round trip
    size_t max_size = 1000;   // a longer gap asks only for its newest numbers
    // A number is given up only once it was asked for `max_tries` times and this long has
    // passed since the first request (0: the tries alone decide). Requests go on meanwhile, so
    // a short stall of the sender or the box does not cost the picture.
    int min_give_up_ms = 0;
    int reorder_ms = 0;      // first reorder tolerance (0: ask at once)
    int max_reorder_ms = 0;  // the most it may grow to (below reorder_ms: it never grows)
  };

  NackList() = default;
  explicit NackList(Options options)
      : options_(options), reorder_tolerance_ms_(options.reorder_ms) {}

  // A media packet with this unwrapped number arrived (first copy, retransmission or FEC).
  // Answers true when it was on the list and had been asked for at least once. When it had
  // been asked for exactly once, `rtt_sample_ms` (optional) receives the time since the request,
  // else -1: after several requests it is unknown which one was answered.
  bool OnPacket(int64_t seq, int64_t now_ms, int64_t* rtt_sample_ms = nullptr);
  // A missing number was rebuilt from FEC: it leaves the list (teaching nothing about the
  // path). Answers whether it had been asked for.
  bool OnRecovered(int64_t seq);

  // The numbers to ask for now, oldest first: never asked and missing for the reorder tolerance,
  // or last asked `rtt_ms` (at least the floor) ago. Numbers past their last try are removed and
  // counted as given up.
  std::vector<int64_t> Due(int64_t now_ms, int rtt_ms);

  // Forgets every number below `seq` (a picture given up or a key frame passed them); they
  // count as given up.
  void DropBefore(int64_t seq);

  bool IsPending(int64_t seq) const { return missing_.count(seq) != 0; }
  size_t size() const { return missing_.size(); }
  int64_t given_up() const { return given_up_; }
  int reorder_tolerance_ms() const { return reorder_tolerance_ms_; }

 private:
  struct Entry {
    int64_t missing_since_ms = 0;  // when its gap opened
    int tries = 0;
    int64_t first_sent_ms = -1;
    int64_t last_sent_ms = -1;
  };

  // A packet arrived unasked `late_ms` after its gap opened.
  void LearnReordering(int64_t late_ms);

  Options options_;
  int reorder_tolerance_ms_ = 0;
  bool started_ = false;
  int64_t highest_ = 0;
  std::map<int64_t, Entry> missing_;
  int64_t given_up_ = 0;
};
