// IP2PDsClientSessionCb: what the projection engine reports to its user (the main window, the
// command-line tool).
//
// Threads: every operation is called on the engine's network thread "P2PDsClientSession". An
// implementation returns quickly and must not call stopProjection, cancelProjection or terminate
// from inside a call; it stores a state value or posts to its own thread and acts there.
//
// Ownership: the engine holds a plain pointer for its whole life; the implementation outlives the
// facade.
#pragma once

class IP2PDsClientSessionCb {
 public:
  // Every box of the projection accepted. In desktop mode the stream starts right after this
  // returns.
  virtual void onAcceptStartProjection() = 0;
  // A box rejected the start; `reject_reason` as the box sent it (0 when left out).
  virtual void onRejectProjection(int reject_reason) = 0;
  // A box is busy.
  virtual void onPeerBusy() = 0;
  // The projection ended from the box side (a box stopped it, a control connection was lost, no
  // heartbeat came for 45 clock ticks) or the stream could not be started. Answer it with
  // stopProjection.
  virtual void onStopProjectionRequest() = 0;
  // A box confirmed a paging command (the ProjectionCommand value); once per command.
  virtual void onNoStreamProjectionCommandResponse(int command) = 0;

 protected:
  ~IP2PDsClientSessionCb() = default;
};
