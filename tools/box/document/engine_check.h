// Whether the browser engine can start in this process. Run as root, Chromium's sandbox ends
// the whole process at the first page unless the sandbox was switched off from outside (the
// box never switches it off itself): the box refuses the document instead.
#pragma once

#include <QString>

// True when the engine can start; otherwise false and `why` says what is missing.
bool BrowserEngineCanStart(QString* why);
