// Stand-in for the settings layer while it is built elsewhere: the environment only.
#pragma once

#include <QString>

inline QString InterimSetting(const char* variable) {
  return QString::fromLocal8Bit(qgetenv(variable));
}
