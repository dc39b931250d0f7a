// The link codes that boxes accepted: loaded when the main window is built, offered as
// completions, written back when it is destroyed. The file holds one code per line, lines
// separated by a single line feed, none after the last, oldest first, no duplicates.
//
// Only well-formed codes are kept: five ASCII letters or digits, what a code row accepts. Other
// lines (too long, too short, other bytes) are left out on loading, so they cannot grow the
// history or reach the completer; kept codes are written back byte for byte.
//
// Thread: the interface thread.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class LinkCodeHistory {
 public:
  // "lc_linkcode_history.log" in the log folder.
  static QString defaultPath();

  // Whether `code` is a link code as a code row takes it: five ASCII letters or digits.
  static bool isWellFormed(const QString& code);

  // Appends every well-formed line of the file (line ends of either kind removed), keeping the
  // first of equal entries. False when the file cannot be read; the history is then unchanged.
  // A file that exists but could not be read is never saved over (see save).
  bool load(const QString& path);
  // Writes the entries to a new private (0600) file beside `path` and renames it over `path`, so
  // a failed write never leaves a cut history. A missing folder is made private (0700). Refused
  // (false) after a load that found the file but could not read it: the history there would be
  // lost. False when nothing was written.
  bool save(const QString& path);

  // Appends `code` when it is well-formed and not already held (exact comparison).
  void add(const QString& code);
  const QStringList& entries() const { return entries_; }

 private:
  QStringList entries_;
  QSet<QString> held_;  // the entries, for the duplicate test
  bool unreadable_file_ = false;
};
