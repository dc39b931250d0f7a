// The document service client and the settings as the interface uses them: DtsClientProxy,
// AppSettings.
#pragma once

#if __has_include("ui/dts_client_proxy.h")
#include "ui/app_settings.h"
#include "ui/dts_client_proxy.h"
#else
#include "ui/interim/app_settings.h"
#include "ui/interim/dts_client_proxy.h"
#endif
