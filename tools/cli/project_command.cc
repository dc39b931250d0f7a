/*
 * Runs a projection from the command line. ParseProjectOptions checks the arguments; ProjectRun
 * then starts the session facade and turns each box into an address. It either prepares document
 * view addresses (from --document, or by uploading --file) or checks desktop capture, then asks
 * the boxes to project. Its loop reacts to the callback's queued events and to the event loop's
 * signals, deadlines and command lines until the projection ends. The outcome is reported as a
 * JSON line and an exit status. A Qt core application exists only for --file.
 */
#include "tools/cli/project_command.h"

#include <arpa/inet.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "document_client/app_settings.h"
#include "document_client/dts_client_proxy.h"
#include "session/ds/p2p_ds_client_session_proxy.h"
#include "tools/cli/cli_event_loop.h"
#include "tools/cli/json_line.h"
#include "tools/cli/json_session_callback.h"
#include "tools/cli/qt_messages.h"

namespace {

const char* kUsage =
    "usage: lumacast-cli project CODE [CODE2] [options]\n"
    "       lumacast-cli project --ip ADDRESS [--ip ADDRESS2] [options]\n"
    "options: --document URL [--document URL2] [--suffix SUFFIX] or --file PATH (document\n"
    "         projection, commands next|prev|notes|stop on standard input), --video-mode 0|1,\n"
    "         --seconds N, --answer-timeout S\n";

// Accepts only dotted IPv4 text; host names and IPv6 fail.
bool IsIpv4(const std::string& text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ParseSeconds(const char* text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Accepts 0 to 1e7 with nothing after the number; NaN fails the >= 0 test, and "3s" or "-1" are
  // refused.
  if (end == text || *end != '\0' || !(value >= 0) || value > 1e7) return false;
  *out = value;
  return true;
}

// Any other status, kProjectFailed included, is named "failed".
const char* OutcomeName(int status) {
  switch (status) {
    case kProjectEnded:
      return "ended";
    case kProjectRejected:
      return "rejected";
    case kProjectBusy:
      return "busy";
    case kProjectNoAnswer:
      return "no_answer";
    default:
      return "failed";
  }
}

// One projection from start to end.
class ProjectRun {
 public:
  // Members are built in declaration order: the callback needs the loop, and the facade needs the
  // callback. The loop reads standard input only for a document projection, where lines are
  // commands.
  explicit ProjectRun(const ProjectOptions& options)
      : options_(options),
        start_(CliEventLoop::Clock::now()),
        loop_(options.document()),
        callback_(&loop_, start_),
        facade_(&callback_) {}

  // Every path after a successful init calls terminate before returning.
  int Run() {
    if (facade_.init() != 0) return Fail("the session did not start");
    P2PDsClientSettings settings;
    const int prepared = Prepare(&settings);
    if (prepared != 0) {
      facade_.terminate();
      return prepared;
    }
    JsonLine("startProjection")
        .AddSeconds("t", callback_.Elapsed())
        .Add("mode", document() ? "document" : "desktop")
        .Add("boxes", addresses_)
        .Print();
    if (facade_.startProjection(settings) != 0) {
      facade_.terminate();
      return Fail("the session refused the start");
    }
    const int status = Loop();
    JsonLine ended("ended");
    ended.AddSeconds("t", callback_.Elapsed()).Add("outcome", OutcomeName(status));
    // projected_s appears only when a box accepted: the time from acceptance to now.
    if (accepted_) ended.AddSeconds("projected_s", callback_.Elapsed() - accepted_at_);
    ended.Add("exit", status).Print();
    facade_.terminate();
    if (documents_) documents_->endProjection();
    return status;
  }

 private:
  bool document() const { return options_.document(); }

  // The view addresses of --file for the boxes at addresses_, as the window makes them; 0, or the
  // exit status when there are none (nothing is sent to any box then).
  int PrepareFile(std::vector<std::string>* urls) {
    documents_ = std::make_unique<DtsClientProxy>(LoadAppSettings().document_service);
    // Upload progress prints once per tens digit and at 100. With shown starting at -1, whose
    // tenth truncates to 0, 5% is silent, 12% prints, 17% is silent and 23% prints.
    int shown = -1;
    QObject::connect(documents_.get(), &DtsClientProxy::onSlideProgress, [](int made, int total) {
      // A total of 0 marks the start of the slide conversion.
      if (total == 0) {
        std::fprintf(stderr, "making slides with LibreOffice\n");
      } else {
        std::fprintf(stderr, "slide %d of %d made\n", made, total);
      }
    });
    QObject::connect(documents_.get(), &DtsClientProxy::onUploadProgress, [&shown](int percent) {
      if (percent / 10 == shown / 10 && percent != 100) return;
      shown = percent;
      std::fprintf(stderr, "upload %d%%\n", percent);
    });
    const std::string file_id = documents_->getFileId(options_.file);
    if (file_id.empty()) return FailWith(documents_->lastError(), "the document could not be prepared");
    const std::vector<std::string> views =
        documents_->getViewAddresses(file_id, options_.file, addresses_);
    // The first entry is not sent to a box, and the rest must cover every box. Two boxes need at
    // least three entries, and entries 1 and 2 go to boxes 0 and 1.
    if (views.size() < addresses_.size() + 1) {
      return FailWith(documents_->lastError(), "no view address for every box");
    }
    urls->assign(views.begin() + 1, views.begin() + 1 + addresses_.size());
    if (documents_->usesLocalService()) {
      std::fprintf(stderr, "the boxes fetch the slides from this PC, port %u\n",
                   static_cast<unsigned>(documents_->localPort()));
    }
    return 0;
  }

  // Fail with the client's own text when it has one; it goes to standard error as well.
  int FailWith(const QString& reason, const char* fallback) {
    const std::string text = reason.isEmpty() ? std::string(fallback) : reason.toStdString();
    std::fprintf(stderr, "lumacast-cli project: %s\n", text.c_str());
    return Fail(text);
  }

  int Fail(const std::string& reason) {
    JsonLine("failed").AddSeconds("t", callback_.Elapsed()).Add("reason", reason).Print();
    return kProjectFailed;
  }

  // Fills the settings; 0, or the exit status when the projection cannot start here.
  int Prepare(P2PDsClientSettings* settings) {
    settings->use_ip_address = options_.use_ip_address;
    // link_num is the box count, 1 or 2 after parsing; verf_codes gets each box's text, link code
    // or address.
    settings->link_num = static_cast<int>(options_.boxes.size());
    settings->video_mode = options_.video_mode;
    settings->projection_mode = document() ? 1 : 0;
    for (size_t i = 0; i < options_.boxes.size(); ++i) {
      const std::string& box = options_.boxes[i];
      SetFieldText(settings->verf_codes[i], box);
      if (options_.use_ip_address) {
        addresses_.push_back(box);
        continue;
      }
      char ip[16] = {};
      // An empty result stops the run here, before anything is sent to any box.
      facade_.getIpFromVerfCode(box.c_str(), ip);
      if (ip[0] == '\0') return Fail("link code " + box + " gives no address on this PC");
      addresses_.push_back(ip);
    }
    if (document()) {
      std::vector<std::string> urls = options_.documents;
      std::string suffix = options_.suffix;
      if (!options_.file.empty()) {
        const int prepared = PrepareFile(&urls);
        if (prepared != 0) return prepared;
        // The suffix of --file replaces --suffix: QFileInfo takes the part after the last dot, so
        // "talk.v2.pdf" gives "pdf".
        suffix = QFileInfo(QString::fromStdString(options_.file)).suffix().toStdString();
      }
      for (size_t i = 0; i < options_.boxes.size(); ++i) {
        // With fewer addresses than boxes, a box without its own gets the first: one --document
        // and two boxes send it to both.
        const std::string& url = urls[i < urls.size() ? i : 0];
        if (url.size() >= P2PDsClientSettings::kFileUrlSize) return Fail("view address too long");
        SetFieldText(settings->file_urls[i], url);
      }
      // Only a suffix taken from --file can be this long here, since --suffix is checked at
      // parsing; it is replaced, not refused.
      if (suffix.size() >= P2PDsClientSettings::kFileSuffixSize) suffix = "pptx";
      SetFieldText(settings->file_suffix, suffix);
    } else {
      // Known before any box is asked: the display, or the portal and the user's answer.
      char reason[256] = {};
      if (P2PDsClientSessionProxy::prepareDesktopCapture(reason, sizeof(reason)) != 0) {
        return Fail(reason);
      }
    }
    return 0;
  }

  int Loop() {
    using Clock = CliEventLoop::Clock;
    // The first deadline is for an answer, counted from the command's start. An acceptance
    // replaces it with the --seconds limit counted from then, or with none.
    Clock::time_point deadline = options_.answer_timeout > 0
                                     ? start_ + Seconds(options_.answer_timeout)
                                     : Clock::time_point::max();
    for (;;) {
      const CliEventLoop::Event event = loop_.Wait(deadline);
      // Queued callback events are handled before the loop's own event. A signal or time-out
      // arriving with an acceptance therefore sees accepted_ set, and stops rather than cancels.
      for (const JsonSessionCallback::Event& e : callback_.Take()) {
        switch (e.kind) {
          case JsonSessionCallback::Kind::kAccept:
            accepted_ = true;
            accepted_at_ = callback_.Elapsed();
            deadline = options_.seconds > 0 ? Clock::now() + Seconds(options_.seconds)
                                            : Clock::time_point::max();
            break;
          case JsonSessionCallback::Kind::kReject:
            // A refused or busy box has its pending start cancelled rather than stopped.
            facade_.cancelProjection();
            return kProjectRejected;
          case JsonSessionCallback::Kind::kBusy:
            facade_.cancelProjection();
            return kProjectBusy;
          case JsonSessionCallback::Kind::kStop:
            // The box ended it (or the heartbeats or the stream did): the stop tells whoever
            // is still there and closes the connections.
            facade_.stopProjection();
            return StoppedStatus();
          case JsonSessionCallback::Kind::kCommand:
            // Already printed by the callback; nothing changes here.
            break;
        }
      }
      switch (event.kind) {
        case CliEventLoop::Kind::kSignal:
          return Finish();
        case CliEventLoop::Kind::kTimeout:
          // An acceptance that came with the time-out has moved the deadline.
          if (Clock::now() >= deadline) return Finish();
          // Wait also returns kTimeout on a poll error; before the deadline the loop simply waits
          // again.
          break;
        case CliEventLoop::Kind::kLine:
          if (!Command(event.line)) return Finish();
          break;
        case CliEventLoop::Kind::kWake:
        case CliEventLoop::Kind::kInputEnd:  // the projection goes on without commands
          break;
      }
    }
  }

  // The status of a projection the session ended: a failure when this PC's screen stopped
  // being captured (the desktop stopped the screen sharing).
  int StoppedStatus() {
    char reason[256] = {};
    // A capture failure wins over the normal outcome; a stop before any acceptance counts as no
    // answer.
    if (P2PDsClientSessionProxy::lastCaptureFailure(reason, sizeof(reason)) != 0) {
      return Fail(reason);
    }
    return accepted_ ? kProjectEnded : kProjectNoAnswer;
  }

  // Our own end of the projection.
  int Finish() {
    // Before an acceptance the request is withdrawn with cancelProjection, and the outcome is
    // no_answer.
    if (accepted_) {
      facade_.stopProjection();
      return kProjectEnded;
    }
    facade_.cancelProjection();
    return kProjectNoAnswer;
  }

  // One line of standard input; false for "stop".
  bool Command(const std::string& line) {
    if (line == "stop") return false;
    JsonLine out("sendProjectionCommand");
    out.AddSeconds("t", callback_.Elapsed()).Add("command", line);
    // Only next and prev reach the boxes; the facade's return value is printed as the result.
    if (line == "next" || line == "prev") {
      const int result = facade_.sendProjectionCommand(line == "next" ? ProjectionCommand_Next
                                                                      : ProjectionCommand_Pre);
      out.Add("result", result);
    } else if (line == "notes") {
      // Notes show or hide on the PC's own view of the document; the boxes are not told.
      out.Add("result", 0).Add("note", "the PC's own view only");
    } else if (!line.empty()) {
      out.Add("result", -1).Add("note", "unknown command (next, prev, notes, stop)");
    } else {
      // Empty lines are ignored and print nothing.
      return true;
    }
    out.Print();
    return true;
  }

  const ProjectOptions options_;
  const CliEventLoop::Clock::time_point start_;
  CliEventLoop loop_;
  JsonSessionCallback callback_;
  P2PDsClientSessionProxy facade_;
  std::unique_ptr<DtsClientProxy> documents_;  // with --file: serves the local views till the end
  std::vector<std::string> addresses_;
  bool accepted_ = false;
  double accepted_at_ = 0;
};

}  // namespace

bool ParseProjectOptions(int argc, char** argv, ProjectOptions* options, std::string* error) {
  std::vector<std::string> codes, ips;
  for (int i = 0; i < argc; ++i) {
    const std::string name = argv[i];
    // Any argument not starting with "--" is a link code, wherever it appears.
    if (name.rfind("--", 0) != 0) {
      codes.push_back(name);
      continue;
    }
    if (i + 1 >= argc) {
      *error = "missing value for " + name;
      return false;
    }
    const char* value = argv[++i];
    double seconds = 0;
    if (name == "--ip") {
      if (!IsIpv4(value)) {
        *error = std::string("not an IPv4 address: ") + value;
        return false;
      }
      ips.push_back(value);
    } else if (name == "--document") {
      options->documents.push_back(value);
    } else if (name == "--file" && options->file.empty() && value[0] != '\0') {
      // Taken only the first time and only when non-empty; a second or empty --file falls through
      // to the bad-option error.
      options->file = value;
    } else if (name == "--suffix") {
      options->suffix = value;
    } else if (name == "--video-mode" && (std::string(value) == "0" || std::string(value) == "1")) {
      // Only the exact texts "0" and "1" reach this line.
      options->video_mode = value[0] - '0';
    } else if (name == "--seconds" && ParseSeconds(value, &seconds)) {
      options->seconds = seconds;
    } else if (name == "--answer-timeout" && ParseSeconds(value, &seconds)) {
      options->answer_timeout = seconds;
    } else {
      *error = "bad option " + name + " " + value;
      return false;
    }
  }
  if (!codes.empty() && !ips.empty()) {
    *error = "give link codes or --ip addresses, not both";
    return false;
  }
  options->use_ip_address = !ips.empty();
  options->boxes = options->use_ip_address ? ips : codes;
  // One or two boxes, given as all codes or all addresses.
  if (options->boxes.empty() || options->boxes.size() > 2) {
    *error = "give one or two boxes";
    return false;
  }
  for (const std::string& box : options->boxes) {
    // Each box text must be shorter than the code field's size.
    if (box.size() >= P2PDsClientSettings::kCodeSize) {
      *error = "too long for a box: " + box;
      return false;
    }
  }
  if (!options->file.empty() && !options->documents.empty()) {
    *error = "give --file or --document addresses, not both";
    return false;
  }
  // Checked before the session starts: the path must name an existing file, not a directory.
  if (!options->file.empty() && !QFileInfo(QString::fromStdString(options->file)).isFile()) {
    *error = "no such file: " + options->file;
    return false;
  }
  // At most one address per box.
  if (options->documents.size() > 2) {
    *error = "give at most two --document addresses";
    return false;
  }
  for (const std::string& url : options->documents) {
    if (url.empty() || url.size() >= P2PDsClientSettings::kFileUrlSize) {
      *error = "a --document address must be 1 to 499 bytes";
      return false;
    }
  }
  if (options->suffix.size() >= P2PDsClientSettings::kFileSuffixSize) {
    *error = "--suffix must be below 20 bytes";
    return false;
  }
  return true;
}

int RunProjectCommand(int argc, char** argv) {
  ProjectOptions options;
  std::string error;
  if (!ParseProjectOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
    return kProjectUsage;
  }
  // The document client runs its exchanges in Qt's event loops.
  std::unique_ptr<QCoreApplication> app;
  if (!options.file.empty()) {
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int qt_argc = 1;
    static char name[] = "lumacast-cli";
    static char* qt_argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
    QuietQtDebugMessages();
  }
  // run is declared after app, so it is destroyed first and the document client goes before the Qt
  // application.
  ProjectRun run(options);
  return run.Run();
}
