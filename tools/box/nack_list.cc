/*
 * Keeps the missing numbers in an ordered map from number to request state, so Due walks them
 * oldest first and DropBefore can cut off a prefix. OnPacket opens gaps and clears arrivals, and
 * Due schedules and retires requests. The give-up counter grows in Due, in DropBefore and when an
 * overlong gap is trimmed.
 */
#include "tools/box/nack_list.h"

#include <algorithm>
#include <iterator>

bool NackList::OnPacket(int64_t seq, int64_t now_ms, int64_t* rtt_sample_ms) {
  if (rtt_sample_ms != nullptr) *rtt_sample_ms = -1;
  if (!started_) {
    started_ = true;
    highest_ = seq;
    return false;
  }
  if (seq > highest_) {
    // A gap longer than max_size starts at seq - max_size; e.g. highest 10 and seq 14 add 11, 12
    // and 13.
    int64_t first = std::max(highest_ + 1, seq - static_cast<int64_t>(options_.max_size));
    for (int64_t s = first; s < seq; ++s) missing_.emplace(s, Entry{now_ms});
    highest_ = seq;
    while (missing_.size() > options_.max_size) {
      missing_.erase(missing_.begin());
      ++given_up_;
    }
    return false;
  }
  auto it = missing_.find(seq);
  if (it == missing_.end()) return false;
  bool asked = it->second.tries > 0;
  // Only an unasked arrival shows pure reordering; an asked one may be the retransmission itself.
  if (!asked) LearnReordering(now_ms - it->second.missing_since_ms);
  if (rtt_sample_ms != nullptr && it->second.tries == 1) {
    *rtt_sample_ms = now_ms - it->second.last_sent_ms;
  }
  missing_.erase(it);
  return asked;
}

bool NackList::OnRecovered(int64_t seq) {
  auto it = missing_.find(seq);
  if (it == missing_.end()) return false;
  bool asked = it->second.tries > 0;
  missing_.erase(it);
  return asked;
}

void NackList::LearnReordering(int64_t late_ms) {
  // Example: with a tolerance of 20 ms, a packet 15 ms late gives 30, and the tolerance becomes 30
  // if max_reorder_ms allows; one 8 ms late changes nothing. The outer max keeps the tolerance
  // from ever shrinking.
  if (2 * late_ms <= reorder_tolerance_ms_) return;
  int64_t wider = std::min<int64_t>(2 * late_ms, options_.max_reorder_ms);
  reorder_tolerance_ms_ = static_cast<int>(std::max<int64_t>(reorder_tolerance_ms_, wider));
}

std::vector<int64_t> NackList::Due(int64_t now_ms, int rtt_ms) {
  std::vector<int64_t> due;
  int interval = std::max(rtt_ms, options_.min_interval_ms);
  for (auto it = missing_.begin(); it != missing_.end();) {
    Entry& entry = it->second;
    bool waiting = entry.last_sent_ms >= 0
                       ? now_ms - entry.last_sent_ms < interval
                       : now_ms - entry.missing_since_ms < reorder_tolerance_ms_;
    if (waiting) {
      ++it;
      continue;
    }
    // With max_tries 4 the fourth request is still sent; the number leaves when it falls due a
    // fifth time and min_give_up_ms has passed.
    if (entry.tries >= options_.max_tries &&
        now_ms - entry.first_sent_ms >= options_.min_give_up_ms) {
      it = missing_.erase(it);
      ++given_up_;
      continue;
    }
    ++entry.tries;
    if (entry.first_sent_ms < 0) entry.first_sent_ms = now_ms;
    entry.last_sent_ms = now_ms;
    due.push_back(it->first);
    ++it;
  }
  return due;
}

void NackList::DropBefore(int64_t seq) {
  auto end = missing_.lower_bound(seq);
  given_up_ += std::distance(missing_.begin(), end);
  missing_.erase(missing_.begin(), end);
}
