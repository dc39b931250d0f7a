// The interface's language, chosen once at start-up from the system's.
#pragma once

class QLocale;
class QTranslator;

// Loads the interface texts into `translator`: a Chinese locale, in any script or country, gets
// the Chinese texts; every other locale, and a Chinese load that fails, the English ones. Returns
// whether the Chinese texts were loaded (start-up checks the update feed only then).
bool LoadInterfaceTexts(QTranslator* translator, const QLocale& locale);
