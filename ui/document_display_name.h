// How the main window names a chosen document: base name (up to the first dot), ".", suffix (after
// the last dot); a base name longer than 20 characters shows as its first 21 characters and "..."
// without the suffix. "report.final.pptx" shows as "report.pptx".
#pragma once

#include <QString>

QString DocumentDisplayName(const QString& path);
