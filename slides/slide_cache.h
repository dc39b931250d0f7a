// The slide pictures of presentations converted before, one folder per fingerprint (the SHA-256
// of the presentation's bytes), so a presentation shown again needs no LibreOffice:
//
//   <root>/<fingerprint>/slide-<n>.png   the pictures, n from 1
//   <root>/<fingerprint>/pages           their count, written last: a folder without it is no entry
//   <root>/.work-XXXXXX/                 a conversion under way, renamed to its fingerprint when done
//
// The root is made private (mode 0700). The cache holds at most a given number of bytes: after
// each new entry the entries used longest ago are removed (a use touches the folder) until it fits,
// never the entry just made.
//
// Threads: one thread at a time; several processes may share the root (entries appear by rename).
#pragma once

#include <QString>
#include <optional>

class SlideCache {
 public:
  static constexpr qint64 kDefaultMaxBytes = 512LL * 1024 * 1024;

  SlideCache(const QString& root, qint64 max_bytes = kDefaultMaxBytes);

  // $XDG_CACHE_HOME/lumacast/documents, else ~/.cache/lumacast/documents.
  static QString DefaultRoot();

  // Makes the root (mode 0700); false when it cannot be made private.
  bool Open();

  // The slide count of the entry `fingerprint`, which counts as used now; none when there is none.
  std::optional<int> Find(const QString& fingerprint);
  QString EntryDir(const QString& fingerprint) const;
  QString PagePath(const QString& fingerprint, int page) const;

  // A new folder for a conversion; empty when it cannot be made.
  QString NewWorkDir();
  // Turns the work folder `work_dir` holding slide-1.png ... slide-<pages>.png into the entry
  // `fingerprint` (everything else in it is removed), then trims the cache. False when it fails;
  // the work folder is gone either way.
  bool Commit(const QString& work_dir, const QString& fingerprint, int pages);

 private:
  void Trim(const QString& keep);

  const QString root_;
  const qint64 max_bytes_;
};
