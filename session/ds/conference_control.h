// ConferenceControl: a video conference on one box, over the engine's first channel. Starting
// connects that channel to the box; once connected the start request goes out. Stopping sends the
// stop request; the engine closes the channel shortly after.
//
// Threads: the session's network thread only.
#pragma once

#include "session/ds/p2p_ds_client_settings.h"

class P2PDsClientChannel;

class ConferenceControl {
 public:
  // Keeps a copy of the settings and marks a set-up as under way.
  void Start(const P2PVccClientSettings& settings);
  // Connects `channel` to the box of the settings' link code. Its result is not examined: a
  // failure leaves the set-up pending until stopped.
  void Connect(P2PDsClientChannel* channel);
  // A connected notice. True when a set-up was under way: the start request has then been sent
  // on `channel` and the set-up is over; false when the notice is not the conference's.
  bool OnConnected(P2PDsClientChannel* channel);
  // Ends a set-up still under way and sends the stop request on `channel`.
  void Stop(P2PDsClientChannel* channel);

  bool pending() const { return pending_; }

 private:
  bool pending_ = false;
  P2PVccClientSettings settings_;
};
