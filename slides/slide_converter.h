// Turns stored presentations into one PNG picture per slide, in the background, one document at a
// time: LibreOffice (headless, with a private profile folder) exports the presentation as PDF
// through the presentation exporter (so a file that does not open as a presentation fails), then
// pdftoppm draws each PDF page as <dir>/slide-<n>.png (n from 1). Each step has a time limit; a
// step that runs over is killed with every process it started. pdftoppm tells each picture it
// made, which comes out of Progress.
//
// Threads: the thread it was made on only (its owner's); the work runs in child processes, and
// its signals are emitted on that thread.
#pragma once

#include <QDir>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <map>

class SlideConverter : public QObject {
  Q_OBJECT

 public:
  enum class State { kUnknown, kConverting, kReady, kFailed };

  struct Tools {
    QString soffice;
    QString pdftoppm;
    int timeout_ms = 120000;
    // Where LibreOffice's private profile folder is made (a new one for each converter).
    QString profile_template = QDir::tempPath() + QStringLiteral("/lumacast-docservice-XXXXXX");
  };

  explicit SlideConverter(const Tools& tools, QObject* parent = nullptr);
  ~SlideConverter() override;

  // Queues the conversion of `source` into `dir` unless `id` was queued before.
  void Convert(const QString& id, const QString& source, const QString& dir);

  State StateOf(const QString& id) const;
  // The number of slides of a converted document (0 before).
  int PageCount(const QString& id) const;
  // The picture of slide `page` (from 1), or empty when there is none.
  QString PagePath(const QString& id, int page) const;

 signals:
  // `made` of `total` slide pictures of `id` are drawn (after LibreOffice's step, which tells
  // nothing while it runs).
  void Progress(const QString& id, int made, int total);
  // The conversion of `id` ended: ready, or failed.
  void Finished(const QString& id, bool ok);

 private:
  struct Job {
    QString id;
    QString source;
    QString dir;
  };
  enum class Step { kIdle, kPdf, kPictures };

  void StartNext();
  void StartStep(const QString& program, const QStringList& arguments);
  void OnFinished(int exit_code, QProcess::ExitStatus status);
  void OnTimeout();
  void Finish(bool ok);
  void KillRunning();
  // Reads pdftoppm's "-progress" lines ("<page> <count> <file>").
  void ReadProgress();
  // Renames pdftoppm's pictures to slide-<n>.png; their count.
  int CollectPictures(const QString& dir) const;

  const Tools tools_;
  QTemporaryDir profile_;  // LibreOffice's user profile, private to this service
  std::deque<Job> queue_;
  std::map<QString, State> states_;
  std::map<QString, int> page_counts_;
  std::map<QString, QString> dirs_;
  Step step_ = Step::kIdle;
  Job job_;
  QProcess* process_ = nullptr;  // owned; the running step's
  QTimer limit_;
};
