/*
 * Turns a presentation file into cached slide pictures on the service's thread. Prepare reads and
 * hashes the file and answers at once from the cache when it can. Otherwise it copies the bytes
 * into a fresh work folder and hands that folder to the converter. OnConverted commits the folder
 * to the cache and emits Done. jobs_ ties each conversion id back to the request that started it,
 * so Progress and Done carry that request's number.
 */
#include "slides/local_slide_worker.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "slides/local_document_service.h"

namespace {

// Presentations of this many bytes (15 MiB) or more are not converted.
constexpr qint64 kMaxPresentationBytes = 15728640;

// The suffix the copy LibreOffice reads gets: the presentation's own when it is a plain word.
QString CopySuffix(const QString& path) {
  // Example: "Talk.PPTX" gives "pptx"; a suffix longer than eight or with other characters, such
  // as "ppt~", gives "bin".
  static const QRegularExpression kPlain(QStringLiteral("^[a-z0-9]{1,8}$"));
  const QString suffix = QFileInfo(path).suffix().toLower();
  return kPlain.match(suffix).hasMatch() ? suffix : QStringLiteral("bin");
}

}  // namespace

// A cache size of 0 or less picks the cache's default.
LocalSlideWorker::LocalSlideWorker(const QString& cache_root, qint64 cache_max_bytes,
                                   int convert_timeout_ms)
    : cache_(cache_root, cache_max_bytes > 0 ? cache_max_bytes : SlideCache::kDefaultMaxBytes),
      convert_timeout_ms_(convert_timeout_ms) {}

LocalSlideWorker::~LocalSlideWorker() = default;

bool LocalSlideWorker::Init(QString* error) {
  // The server finds slide pictures through the cache, and as the worker's child it belongs to the
  // thread that runs Init.
  server_ = new LocalViewServer(
      [this](const QString& fingerprint, int page) { return cache_.PagePath(fingerprint, page); },
      this);
  return server_->Start(error);
}

void LocalSlideWorker::Shutdown() {
  if (server_ != nullptr) server_->CloseViews();
  delete converter_;  // kills LibreOffice or pdftoppm when one runs
  converter_ = nullptr;
  delete server_;
  server_ = nullptr;
  // Work folders of conversions that never finished are removed; with jobs_ cleared, OnConverted
  // ignores any later result for them.
  for (const auto& job : jobs_) QDir(job.second.work_dir).removeRecursively();
  jobs_.clear();
}

QString LocalSlideWorker::MissingTool(SlideConverter::Tools* tools) const {
  // soffice is tried before libreoffice; the paths found are left in `tools` for the converter.
  tools->soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (tools->soffice.isEmpty()) {
    tools->soffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
  }
  if (tools->soffice.isEmpty()) return QString::fromUtf8(LocalDocumentService::kNoLibreOffice);
  tools->pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
  if (tools->pdftoppm.isEmpty()) {
    return QStringLiteral(
        "pdftoppm is needed to show documents without a document service: install poppler-utils");
  }
  return QString();
}

void LocalSlideWorker::Prepare(int request, const QString& path) {
  const auto fail = [&](const QString& error) { emit Done(request, QString(), 0, error); };
  const QString name = QFileInfo(path).fileName();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("Cannot open ") + name);
  if (file.size() >= kMaxPresentationBytes) {
    return fail(QStringLiteral("Documents of 15 MB or more cannot be shown"));
  }
  // Read once: the copy LibreOffice converts is exactly what the fingerprint names.
  const QByteArray contents = file.read(kMaxPresentationBytes);
  // Lowercase hexadecimal SHA-256, 64 characters, the form SlideCache accepts as an entry name.
  const QString fingerprint = QString::fromLatin1(
      QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
  if (!cache_.Open()) {
    return fail(QStringLiteral("Cannot make the slide folder ") + SlideCache::DefaultRoot());
  }
  if (const std::optional<int> pages = cache_.Find(fingerprint)) {
    qInfo().noquote() << "slides of" << fingerprint.left(8) << "from the cache," << *pages << "pages";
    // A cache hit emits Done straight from Prepare, with no Progress before it.
    return emit Done(request, fingerprint, *pages, QString());
  }
  SlideConverter::Tools tools;
  const QString missing = MissingTool(&tools);
  if (!missing.isEmpty()) return fail(missing);
  const QString work_dir = cache_.NewWorkDir();
  const QString copy = work_dir + QStringLiteral("/presentation.") + CopySuffix(path);
  QFile copy_file(copy);
  // An empty work_dir means the cache could not make one; a partly written copy is removed with
  // its folder.
  if (work_dir.isEmpty() || !copy_file.open(QIODevice::WriteOnly) ||
      copy_file.write(contents) != contents.size()) {
    if (!work_dir.isEmpty()) QDir(work_dir).removeRecursively();
    return fail(QStringLiteral("Cannot write to the slide folder ") + SlideCache::DefaultRoot());
  }
  copy_file.close();
  // The converter is made on the first cache miss only, once the tools are known to exist, and is
  // reused after that.
  if (converter_ == nullptr) {
    tools.timeout_ms = convert_timeout_ms_;
    tools.profile_template = QDir::tempPath() + QStringLiteral("/lumacast-slides-XXXXXX");
    converter_ = new SlideConverter(tools, this);
    connect(converter_, &SlideConverter::Finished, this, &LocalSlideWorker::OnConverted);
    connect(converter_, &SlideConverter::Progress, this,
            [this](const QString& id, int made, int total) {
              const auto job = jobs_.find(id);
              if (job != jobs_.end()) emit Progress(job->second.request, made, total);
            });
  }
  // Every conversion has an id of its own: the same presentation may be converted again after a
  // failure or once the cache let it go.
  const QString id = fingerprint + QLatin1Char('-') + QString::number(++conversions_);
  jobs_[id] = Job{request, fingerprint, work_dir, name};
  // Total 0 tells the caller that LibreOffice is reading the presentation and no picture has been
  // drawn yet.
  emit Progress(request, 0, 0);
  converter_->Convert(id, copy, work_dir);
}

void LocalSlideWorker::OnConverted(const QString& id, bool ok) {
  const auto found = jobs_.find(id);
  // Ids that are no longer in jobs_, such as those cleared by Shutdown, are ignored.
  if (found == jobs_.end()) return;
  const Job job = found->second;
  jobs_.erase(found);
  // The page count is asked for only on success; 0 would make Commit refuse the entry.
  const int pages = ok ? converter_->PageCount(id) : 0;
  // On a failed conversion or a failed commit the work folder is removed, and the message says
  // which of the two it was.
  if (!ok || !cache_.Commit(job.work_dir, job.fingerprint, pages)) {
    QDir(job.work_dir).removeRecursively();
    emit Done(job.request, QString(), 0,
              ok ? QStringLiteral("Cannot keep the slides in ") + SlideCache::DefaultRoot()
                 : QStringLiteral("LibreOffice could not read ") + job.name +
                       QStringLiteral(" as a presentation"));
    return;
  }
  emit Done(job.request, job.fingerprint, pages, QString());
}
