/*
 * Both settings are read through InterimSetting under their own keys.
 */
#include "ui/ui_settings.h"

#include "ui/interim/app_settings.h"

QString CaFileSetting() { return InterimSetting("LUMACAST_CA_FILE"); }

QString UpdateFeedSetting() { return InterimSetting("LUMACAST_UPDATE_FEED"); }
