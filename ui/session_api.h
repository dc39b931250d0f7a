// The projection client's facade as the interface uses it: P2PDsClientSessionProxy,
// P2PDsClientSettings, ProjectionCommand and IP2PDsClientSessionCb.
#pragma once

#if __has_include("session/ds/p2p_ds_client_session_proxy.h")
#include "session/ds/p2p_ds_client_session_proxy.h"
#else
#include "ui/interim/p2p_ds_client_session_proxy.h"
#endif
