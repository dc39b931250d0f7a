#include "session/ds/p2p_ds_client_settings.h"

P2PDsClientSettings::P2PDsClientSettings()
    : use_ip_address(false),
      verf_codes{},
      video_mode(0),
      link_num(0),
      render_layout(1),
      projection_mode(0),
      file_urls{},
      file_suffix{} {}

// Defined here, not inline, so that the shared library exports them.
P2PDsClientSettings::P2PDsClientSettings(const P2PDsClientSettings& other) = default;
P2PDsClientSettings& P2PDsClientSettings::operator=(const P2PDsClientSettings& other) = default;
