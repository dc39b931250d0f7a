/*
 * Implements the projection facade with no session behind it. Each call returns 0, except two:
 * startProjection returns -1 for a link_num outside 0..2, and sendProjectionCommand returns -1
 * while accepted_ is false. The callback is stored but never called.
 */
#include "ui/interim/p2p_ds_client_session_proxy.h"

#include <cstring>

P2PDsClientSettings::P2PDsClientSettings()
    : use_ip_address(false), video_mode(0), link_num(0), render_layout(1), projection_mode(0) {
  // Zeroing the character buffers makes each hold an empty string until a caller fills it.
  memset(verf_codes, 0, sizeof(verf_codes));
  memset(file_urls, 0, sizeof(file_urls));
  memset(file_suffix, 0, sizeof(file_suffix));
}

P2PDsClientSessionProxy::P2PDsClientSessionProxy(IP2PDsClientSessionCb* cb) : cb_(cb) {}
P2PDsClientSessionProxy::~P2PDsClientSessionProxy() = default;
int P2PDsClientSessionProxy::init() { return 0; }
int P2PDsClientSessionProxy::terminate() { return 0; }
int P2PDsClientSessionProxy::startProjection(const P2PDsClientSettings& settings) {
  return settings.link_num > 2 || settings.link_num < 0 ? -1 : 0;
}
int P2PDsClientSessionProxy::stopProjection() { return 0; }
int P2PDsClientSessionProxy::cancelProjection() { return 0; }
int P2PDsClientSessionProxy::sendProjectionCommand(ProjectionCommand) {
  // Nothing in this class sets accepted_, so here every page command returns -1.
  return accepted_ ? 0 : -1;
}
