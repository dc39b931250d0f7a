// The link codes that boxes accepted: loaded when the main window is built, offered as
// completions, written back when it is destroyed. The file holds one code per line in UTF-8,
// lines separated by a single line feed, none after the last, oldest first, no duplicates.
//
// Thread: the interface thread.
#pragma once

#include <QString>
#include <QStringList>

class LinkCodeHistory {
 public:
  // "lc_linkcode_history.log" in the log folder.
  static QString defaultPath();

  // Appends every line of the file (line ends of either kind removed), keeping the first of
  // equal entries. False when the file cannot be read; the history is then unchanged.
  bool load(const QString& path);
  // Writes the entries without duplicates to a temporary file beside `path` and renames it over
  // `path`, so a failed write never leaves a cut history. False when nothing was written.
  bool save(const QString& path);

  // Appends `code` unless it is empty or already held (exact comparison).
  void add(const QString& code);
  const QStringList& entries() const { return entries_; }

 private:
  QStringList entries_;
};
