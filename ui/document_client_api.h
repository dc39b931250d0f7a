// The document service client as the interface uses it: DtsClientProxy.
#pragma once

#if __has_include("ui/dts_client_proxy.h")
#include "ui/dts_client_proxy.h"
#else
#include "ui/interim/dts_client_proxy.h"
#endif
