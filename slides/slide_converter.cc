/*
 * Runs queued conversions one at a time as a small state machine. Convert queues a job and, when
 * the converter is idle, StartNext takes the front job and starts LibreOffice's PDF export.
 * OnFinished checks that the PDF exists and starts pdftoppm; after pdftoppm it renames the
 * pictures and records the page count. Finish stores the outcome and moves on to the next job. One
 * process_ and one limit_ timer serve both steps, so at most one child runs at a time. State,
 * folder and page count per id are never erased, so an id seen once is never converted again.
 */
#include "slides/slide_converter.h"

#include <signal.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

SlideConverter::SlideConverter(const Tools& tools, QObject* parent)
    : QObject(parent), tools_(tools), profile_(tools.profile_template) {
  // One shot per step: StartStep restarts it for each child, and OnFinished stops it.
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, &SlideConverter::OnTimeout);
}

SlideConverter::~SlideConverter() {
  KillRunning();
}

void SlideConverter::Convert(const QString& id, const QString& source, const QString& dir) {
  // An id that is converting, ready or failed is ignored, so a failed document is not retried
  // under the same id.
  if (states_.count(id) != 0) return;
  states_[id] = State::kConverting;
  dirs_[id] = dir;
  queue_.push_back(Job{id, source, dir});
  // While a step runs, the job only waits in the queue; Finish calls StartNext to take it up.
  if (step_ == Step::kIdle) StartNext();
}

SlideConverter::State SlideConverter::StateOf(const QString& id) const {
  const auto found = states_.find(id);
  return found == states_.end() ? State::kUnknown : found->second;
}

int SlideConverter::PageCount(const QString& id) const {
  const auto found = page_counts_.find(id);
  return found == page_counts_.end() ? 0 : found->second;
}

QString SlideConverter::PagePath(const QString& id, int page) const {
  if (StateOf(id) != State::kReady || page < 1 || page > PageCount(id)) return QString();
  return dirs_.at(id) + QStringLiteral("/slide-") + QString::number(page) + QStringLiteral(".png");
}

void SlideConverter::StartNext() {
  if (queue_.empty()) {
    step_ = Step::kIdle;
    return;
  }
  job_ = queue_.front();
  queue_.pop_front();
  // Without the private profile folder, each job fails at once without starting LibreOffice;
  // Finish calls StartNext again, so such jobs fail one after another within this call.
  if (!profile_.isValid()) {
    Finish(false);
    return;
  }
  step_ = Step::kPdf;
  // UserInstallation points LibreOffice at profile_ instead of the user's own profile. The PDF
  // lands in job_.dir under the source's complete base name, which is where OnFinished looks for
  // it.
  StartStep(tools_.soffice,
            {QStringLiteral("--headless"), QStringLiteral("--norestore"),
             QStringLiteral("--nologo"), QStringLiteral("--nolockcheck"),
             QStringLiteral("-env:UserInstallation=file://") + profile_.path(),
             QStringLiteral("--convert-to"), QStringLiteral("pdf:impress_pdf_Export"),
             QStringLiteral("--outdir"), job_.dir, job_.source});
}

void SlideConverter::StartStep(const QString& program, const QStringList& arguments) {
  process_ = new QProcess(this);
  // Only pdftoppm's standard error is read, for its progress lines; LibreOffice's standard error
  // is passed through to this process's own.
  if (step_ == Step::kPictures) {
    process_->setReadChannel(QProcess::StandardError);
    connect(process_, &QProcess::readyReadStandardError, this, &SlideConverter::ReadProgress);
  } else {
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  process_->setStandardOutputFile(QProcess::nullDevice());
  // Its own process group, so a step that runs over is killed with everything it started
  // (LibreOffice's launcher starts the office in a child process).
  process_->setChildProcessModifier([] { setpgid(0, 0); });
  connect(process_, &QProcess::finished, this, &SlideConverter::OnFinished);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A program that fails to start emits no finished signal, so this turns that case into a
    // failed step.
    if (error == QProcess::FailedToStart) OnFinished(-1, QProcess::CrashExit);
  });
  // The timer starts before the process, so a child that hangs while starting is still limited.
  limit_.start(tools_.timeout_ms);
  process_->start(program, arguments);
}

void SlideConverter::OnFinished(int exit_code, QProcess::ExitStatus status) {
  limit_.stop();
  // Reads the lines still buffered at exit while process_ still points at the child; ReadProgress
  // stops once process_ is null.
  if (step_ == Step::kPictures) ReadProgress();  // lines that came with the end
  process_->disconnect(this);
  process_->deleteLater();
  process_ = nullptr;
  const bool ok = status == QProcess::NormalExit && exit_code == 0;
  if (step_ == Step::kPdf) {
    // LibreOffice exits 0 even when it could not load the file: the PDF tells.
    const QString pdf = job_.dir + QLatin1Char('/') + QFileInfo(job_.source).completeBaseName() +
                        QStringLiteral(".pdf");
    if (!ok || !QFileInfo(pdf).isFile()) {
      Finish(false);
      return;
    }
    step_ = Step::kPictures;
    StartStep(tools_.pdftoppm, {QStringLiteral("-progress"), QStringLiteral("-png"),
                                QStringLiteral("-scale-to"),
                                QStringLiteral("1280"), pdf, job_.dir + QStringLiteral("/page")});
    return;
  }
  // A failed pdftoppm, or a folder with no pictures, records 0 pages, which Finish reports as a
  // failure.
  const int pages = ok ? CollectPictures(job_.dir) : 0;
  page_counts_[job_.id] = pages;
  Finish(pages > 0);
}

void SlideConverter::ReadProgress() {
  while (process_ != nullptr && process_->canReadLine()) {
    const QList<QByteArray> fields = process_->readLine().trimmed().split(' ');
    bool page_ok = false, count_ok = false;
    const int page = fields.size() >= 2 ? fields[0].toInt(&page_ok) : 0;
    const int count = fields.size() >= 2 ? fields[1].toInt(&count_ok) : 0;
    // Example: the line "3 12 /dir/page-03.png" emits Progress(id, 3, 12). Lines with fewer than
    // two fields, with non-numbers, or with a page outside 1..count are skipped.
    if (page_ok && count_ok && page >= 1 && page <= count) emit Progress(job_.id, page, count);
  }
}

void SlideConverter::OnTimeout() {
  qWarning().noquote() << "conversion of" << job_.id << "ran over its time limit";
  KillRunning();
  Finish(false);
}

void SlideConverter::KillRunning() {
  if (process_ == nullptr) return;
  const qint64 pid = process_->processId();
  // A negative pid signals the whole group that setpgid made, so LibreOffice's office child dies
  // with its launcher.
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  // Disconnected before waiting, so the child's end does not reach OnFinished and finish the job a
  // second time.
  process_->disconnect(this);
  process_->waitForFinished(5000);
  delete process_;
  process_ = nullptr;
}

void SlideConverter::Finish(bool ok) {
  states_[job_.id] = ok ? State::kReady : State::kFailed;
  qInfo().noquote() << "conversion of" << job_.id << (ok ? "done," : "failed,")
                    << PageCount(job_.id) << "pages";
  // Copied, because StartNext overwrites job_ with the next job.
  const QString id = job_.id;
  // StartNext runs before Finished is emitted, so receivers already see the next job running, or
  // the converter idle; a Convert made from a receiver then either queues or starts at once.
  StartNext();
  emit Finished(id, ok);
}

int SlideConverter::CollectPictures(const QString& dir) const {
  // pdftoppm pads the page number to the width of the last one: page-1.png or page-01.png.
  static const QRegularExpression kPicture(QStringLiteral(R"(^page-(\d+)\.png$)"));
  std::vector<std::pair<int, QString>> pictures;
  for (const QString& name : QDir(dir).entryList({QStringLiteral("page-*.png")}, QDir::Files)) {
    const QRegularExpressionMatch match = kPicture.match(name);
    if (match.hasMatch()) pictures.emplace_back(match.captured(1).toInt(), name);
  }
  // Sorting by the parsed number puts page 2 before page 10, whatever the padding.
  std::sort(pictures.begin(), pictures.end());
  QDir folder(dir);
  int count = 0;
  for (const auto& picture : pictures) {
    const QString target = QStringLiteral("slide-") + QString::number(++count) +
                           QStringLiteral(".png");
    // An older slide-<n>.png left in the folder is removed first, because a rename does not
    // overwrite an existing file.
    folder.remove(target);
    // One failed rename makes the whole conversion count 0 pages, even if earlier pictures were
    // already renamed.
    if (!folder.rename(picture.second, target)) return 0;
  }
  return count;
}
