// Stand-in for the projection client's facade while the session library is built elsewhere: the
// same names and signatures; a start is taken and never answered.
#pragma once

#include <cstdint>

class P2PDsClientSettings {
 public:
  P2PDsClientSettings();

  bool use_ip_address;
  char verf_codes[2][20];
  int32_t video_mode;
  int32_t link_num;
  int32_t render_layout;
  int32_t projection_mode;
  char file_urls[2][500];
  char file_suffix[20];
};

enum ProjectionCommand {
  ProjectionCommand_Pre = 0,
  ProjectionCommand_Next = 1,
};

class IP2PDsClientSessionCb {
 public:
  virtual void onAcceptStartProjection() = 0;
  virtual void onRejectProjection(int reject_reason) = 0;
  virtual void onPeerBusy() = 0;
  virtual void onStopProjectionRequest() = 0;
  virtual void onNoStreamProjectionCommandResponse(int command) = 0;
};

class P2PDsClientSessionProxy {
 public:
  explicit P2PDsClientSessionProxy(IP2PDsClientSessionCb* cb);
  virtual ~P2PDsClientSessionProxy();

  int init();
  int terminate();
  int startProjection(const P2PDsClientSettings& settings);
  int stopProjection();
  int cancelProjection();
  int sendProjectionCommand(ProjectionCommand command);

 private:
  IP2PDsClientSessionCb* cb_;
  bool accepted_ = false;
};
