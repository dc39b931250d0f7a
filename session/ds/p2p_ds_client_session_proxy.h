// P2PDsClientSessionProxy: the projection client's facade, the one class its user (the main
// window, lumacast-cli) drives. It owns the projection engine and forwards every operation to it;
// the two link-code conversions it answers itself.
//
// Calling order: construct, init(), any number of projections (startProjection, then
// stopProjection or cancelProjection) and conferences (startConference, then stopConference),
// terminate(), destroy. After terminate() every forwarding operation returns -1.
//
// Threads: every operation on one thread, the interface thread, never from inside a callback.
// startProjection and startConference queue their work on the engine's network thread and
// return; the others return once their work is done. The callbacks arrive on the network thread
// (see IP2PDsClientSessionCb).
//
// Ownership: the facade owns the engine; copies share it, and terminate() through any copy ends
// it for all. The last copy to go terminates an engine still running. The callback object is not
// owned and must outlive the facade.
#pragma once

#include "session/ds/ip2p_ds_client_session_cb.h"
#include "session/ds/p2p_ds_client_settings.h"
#include "session/ds/session_export.h"

class P2PDsClientSession;
struct P2PDsClientSessionShare;

class LUMACAST_SESSION_EXPORT P2PDsClientSessionProxy {
 public:
  // Creates the engine bound to `callback`; no thread, socket or file exists yet.
  explicit P2PDsClientSessionProxy(IP2PDsClientSessionCb* callback);
  P2PDsClientSessionProxy(const P2PDsClientSessionProxy& other);
  P2PDsClientSessionProxy& operator=(const P2PDsClientSessionProxy& other);
  virtual ~P2PDsClientSessionProxy();

  // Opens the SDK log, creates the channels and the media sender, starts the network thread.
  int init();
  // Stops a running stream, closes both connections, stops the network thread and destroys the
  // engine. 0; a second call does nothing. Refused (-1) from inside a callback.
  int terminate();
  // Queues the projection: 0, or -1 when link_num is above 2 or below 0.
  int startProjection(const P2PDsClientSettings& settings);
  // Tells every box to stop, closes both connections, stops the stream. 0.
  int stopProjection();
  // Abandons a projection being set up, without telling the boxes. 0.
  int cancelProjection();
  // One paging command to every box: 0, or -1 before every box accepted.
  int sendProjectionCommand(ProjectionCommand command);
  // Queues a conference on the box of settings.verf_code. 0.
  int startConference(const P2PVccClientSettings& settings);
  // Sends the conference stop, waits 200 ms, closes the connection. 0.
  int stopConference();
  // Link code to dotted IPv4 into `ip_out` (at least 16 bytes): 0 with the address, or with
  // empty text when the code does not decode; -1 for a null argument or after terminate().
  int getIpFromVerfCode(const char* verf_code, char* ip_out);
  // Dotted IPv4 to link code into `code_out` (at least 6 bytes): 0 with the code (empty for an
  // address that has none); -1 for a null argument or after terminate().
  int getVerfCodeFromIp(const char* ip, char* code_out);
  // Accepted and not used. 0.
  int updateScreenInfoFromApp(const P2PDsScreenInfo& info);

  // Before a desktop projection (any time, no engine needed): can this PC's screen be captured?
  // X11: the display opens. The ScreenCast portal (Wayland): the portal session is opened now,
  // with the user's answer in the desktop's dialog, and kept for the projection's stream. 0;
  // -1 with the reason in `reason` (`size` bytes, cut to fit) when not: no box was asked.
  static int prepareDesktopCapture(char* reason, int size);
  // Why this PC's last desktop stream could not capture the screen or stopped capturing (the
  // desktop stopped the screen sharing): 1 with the reason in `reason`, 0 (empty) when nothing
  // failed.
  static int lastCaptureFailure(char* reason, int size);

 private:
  // The engine slot, shared by copies (interface thread only).
  P2PDsClientSessionShare* share_;
};
