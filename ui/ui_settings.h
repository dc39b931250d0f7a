// The settings the windows and start-up read (environment first, then the configuration file).
#pragma once

#include <QString>

// The extra certificate authority for the document services; empty for none.
QString CaFileSetting();
// The update feed address; empty: no update check.
QString UpdateFeedSetting();
