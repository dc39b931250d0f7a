/*
 * Runs the box end to end. Start opens the optional log and dump files, starts the control server,
 * a media receiver and the cursor receiver, works out the link code and prints the "listening"
 * line. The main loop then calls Tick, which refreshes the link codes and prints statistics.
 * Finish stops the threads, prints a last line and writes the PNG. Control callbacks arrive on the
 * server's thread: under receiver_lock_ they replace the receiver, and under document_lock_ they
 * route document commands to the attached screen or a bounded waiting list. Compose reads the
 * receiver under the same lock so a window thread can draw pictures.
 */
#include "tools/box/app/box_app.h"

#include <cerrno>
#include <cstring>

#include "lumacast_version.h"
#include "mmpcommon/sdk_log.h"
#include "mmpcommon/sdk_log_dir.h"
#include "session/ds/link_code.h"

namespace {

constexpr uint64_t kSdkLogBytes = 5242880;
// Beside the PC's own log (a machine may be both), in the same folder.
constexpr char kReceiverLogName[] = "lumacast-box.log";
// Commands of a document projection kept until the document screen is there.
constexpr size_t kMaxWaitingCommands = 32;
// How often the addresses are read again for the link codes.
constexpr double kCodesRefreshS = 2.0;

}  // namespace

// Writes every access unit handed to the decoder (receive thread).
class BoxApp::DumpWriter : public BoxObserver {
 public:
  // The file stays borrowed: BoxApp opens it in Start and closes it in Finish, and the writer
  // never closes it.
  explicit DumpWriter(FILE* file) : file_(file) {}
  void OnFrame(const AssembledFrame& frame) override {
    // Every receiver MakeReceiver creates gets this same writer, so the lock keeps each access
    // unit written whole and in one piece.
    std::lock_guard<std::mutex> guard(lock_);
    fwrite(frame.annexb.data(), 1, frame.annexb.size(), file_);
  }

 private:
  FILE* file_;
  std::mutex lock_;  // a replaced receiver's thread may still be writing
};

// Members are built in declaration order, and log_ is declared before cursor_ and control_, so the
// &log_ handed to them points at a constructed log.
BoxApp::BoxApp(const BoxOptions& options, FILE* out)
    : options_(options),
      log_(out),
      host_name_(HostName()),
      cursor_(&log_),
      control_(options.control, &log_, this) {}

BoxApp::~BoxApp() {
  // Finish guards itself with finished_, so calling it before destruction means the destructor
  // does nothing more.
  Finish();
}

// Without a --dump option, dump_.get() is null and the receiver gets no observer. A receiver whose
// Start fails is destroyed here and null is returned.
std::unique_ptr<BoxReceiver> BoxApp::MakeReceiver(uint16_t rtp_port) {
  BoxConfig config;
  config.listen_address = options_.listen;
  config.rtp_port = rtp_port;
  config.pc_address = options_.pc;
  config.pc_rtcp_port = options_.pc_port;
  config.stream.remb_cap_bps = options_.remb_cap;
  auto receiver = std::make_unique<BoxReceiver>(config, dump_.get());
  if (receiver->Start() != 0) return nullptr;
  return receiver;
}

// Setup runs in order: log, dump, control, media, cursor. A failure returns -1 at once, and
// started_ is set only after every step succeeded, so Finish treats an incomplete start as not
// started.
int BoxApp::Start(const char* display) {
  if (!options_.log.empty() && !OpenSdkLog(options_.log.c_str(), kSdkLogBytes, false)) {
    fprintf(stderr, "lumacast-box: cannot write %s\n", options_.log.c_str());
    return -1;
  }
  // The receiver's log goes to the log folder, not to a session's standard error; when that
  // cannot be had it stays on standard error.
  if (options_.log.empty() && options_.receiver) {
    OpenSdkLog((SdkLogDir() + kReceiverLogName).c_str(), kSdkLogBytes, false);
  }
  if (!options_.dump.empty()) {
    dump_file_ = fopen(options_.dump.c_str(), "wb");
    if (dump_file_ == nullptr) {
      fprintf(stderr, "lumacast-box: cannot write %s: %s\n", options_.dump.c_str(),
              strerror(errno));
      return -1;
    }
    dump_ = std::make_unique<DumpWriter>(dump_file_);
  }
  if (control_.Start() != 0) {
    fprintf(stderr, "lumacast-box: cannot listen on %s:%u: %s\n", options_.listen.c_str(),
            options_.control.port, strerror(errno));
    return -1;
  }
  receiver_ = MakeReceiver(options_.media_port);
  if (receiver_ == nullptr) {
    fprintf(stderr, "lumacast-box: cannot listen on %s:%u\n", options_.listen.c_str(),
            options_.media_port);
    return -1;
  }
  if (cursor_.Start(options_.listen, options_.cursor_port) != 0) {
    fprintf(stderr, "lumacast-box: cannot listen on %s:%u\n", options_.listen.c_str(),
            options_.cursor_port);
    return -1;
  }
  cursor_.SetPc(options_.pc);
  // The code the TV shows: from the address the box listens on, or the one a PC would reach.
  box_address_ = options_.listen;
  if (box_address_ == "0.0.0.0" && getLocalIp(&box_address_) != 0) box_address_.clear();
  char code[8] = {};
  // The buffer is zero-filled, and link_code_ stays empty unless IpToVerfCode returns 0.
  if (!box_address_.empty() && IpToVerfCode(box_address_.c_str(), code) == 0) link_code_ = code;
  log_.Event("listening", JsonFields()
                              .Add("address", options_.listen)
                              .Add("link_code", link_code_)
                              .Add("control_port", control_.port())
                              .Add("media_port", receiver_->rtp_port())
                              .Add("rtcp_port", receiver_->rtcp_port())
                              .Add("cursor_port", cursor_.port())
                              .Add("policy", StartPolicyName(options_.control.policy))
                              .Add("version", options_.control.version)
                              .Add("program_version", LUMACAST_VERSION)
                              .Add("display", display));
  // started_ is still false here, so this first refresh always logs a "link_codes" line, even for
  // an empty list.
  RefreshLinkCodes();
  started_ = true;
  return 0;
}

// Runs on the control server's thread. A document start replaces the URL, drops commands left from
// an earlier document and sets document_wanted_ so the program starts its document screen.
void BoxApp::OnProjectionStart(const ProjectionStart& start) {
  // With no --pc option, the cursor receiver follows the PC that started this projection until
  // OnProjectionEnd restores the configured value.
  if (options_.pc.empty()) cursor_.SetPc(start.pc_address);
  if (start.document) {
    std::lock_guard<std::mutex> guard(document_lock_);
    document_open_ = true;
    document_url_ = start.file_url;
    document_waiting_.clear();
    document_wanted_ = true;
    if (document_screen_ != nullptr) document_screen_->Open(document_url_);
    return;
  }
  std::lock_guard<std::mutex> guard(receiver_lock_);
  // A receiver that has counted no RTP packets has not latched onto a stream yet, so it is kept as
  // it is.
  if (receiver_ == nullptr || receiver_->stats().rtp_packets == 0) return;
  // A new stream: the receiver follows the first stream it saw, so it is made anew on the same
  // ports. Its last picture stays on show until the new stream brings one.
  uint16_t port = receiver_->rtp_port();
  DecodedPicture last;
  // The picture is kept for LastPicture and Compose with `retired` true.
  if (receiver_->last_picture(&last)) retired_picture_ = std::move(last);
  receiver_.reset();
  receiver_ = MakeReceiver(port);
  // The generation goes up even when MakeReceiver fails. That makes PrintStatistics drop its
  // baseline and changes the version Compose computes.
  ++receiver_generation_;
  if (receiver_ == nullptr) SDK_LOG_ERR("box: cannot listen again on media port %u", port);
}

void BoxApp::OnProjectionEnd() {
  // The cursor is reset before the document check, so it also happens when a desktop projection
  // ends.
  cursor_.SetPc(options_.pc);
  std::lock_guard<std::mutex> guard(document_lock_);
  if (!document_open_) return;
  document_open_ = false;
  document_url_.clear();
  for (const WaitingCommand& waiting : document_waiting_) {
    HandOver(waiting);  // no screen: each is written as not done
  }
  document_waiting_.clear();
  if (document_screen_ != nullptr) document_screen_->Close();
}

void BoxApp::OnPagingCommand(int command_id, int command) {
  std::lock_guard<std::mutex> guard(document_lock_);
  const WaitingCommand next{false, command_id, command};
  // A command waits only while a document is open and no screen is attached, up to
  // kMaxWaitingCommands. Past that, or with no document open, HandOver logs it as not done; with a
  // screen attached, it goes straight through.
  if (document_screen_ == nullptr && document_open_ &&
      document_waiting_.size() < kMaxWaitingCommands) {
    document_waiting_.push_back(next);
  } else {
    HandOver(next);
  }
}

// To the screen, or, with none, written as not done. Called with the document lock held.
void BoxApp::HandOver(const WaitingCommand& command) {
  if (document_screen_ != nullptr) {
    if (command.notes) {
      document_screen_->ToggleNotes();
    } else {
      document_screen_->Command(command.command_id, command.command);
    }
  } else if (command.notes) {
    log_.Event("document_notes", JsonFields().Add("called", false).Add("why", "no view"));
  } else {
    log_.Event("document_command", JsonFields()
                                       .Add("id", command.command_id)
                                       .Add("command", PagingCommandName(command.command))
                                       .Add("done", false)
                                       .Add("why", "no view"));
  }
}

void BoxApp::RequestStop() {
  control_.RequestStop();
}

void BoxApp::RequestNotes() {
  std::lock_guard<std::mutex> guard(document_lock_);
  const WaitingCommand notes{true, 0, 0};
  // Unlike paging commands, a notes request with no document open is dropped with a
  // "notes_ignored" line instead of being handed over.
  if (!document_open_) {
    log_.Event("notes_ignored", JsonFields().Add("why", "no document projection"));
  } else if (document_screen_ == nullptr && document_waiting_.size() < kMaxWaitingCommands) {
    document_waiting_.push_back(notes);
  } else {
    HandOver(notes);
  }
}

void BoxApp::SetDocumentScreen(DocumentScreen* screen) {
  std::lock_guard<std::mutex> guard(document_lock_);
  // Detaching with null keeps the waiting list. Attaching during an open document opens it and
  // replays the waiting commands in arrival order. With no document open, the list is already
  // empty because OnProjectionEnd cleared it.
  document_screen_ = screen;
  if (screen == nullptr || !document_open_) return;
  screen->Open(document_url_);
  for (const WaitingCommand& waiting : document_waiting_) HandOver(waiting);
  document_waiting_.clear();
}

std::vector<ShownLinkCode> BoxApp::link_codes() const {
  // Returns a copy under the lock, so callers on other threads never read the vector while
  // RefreshLinkCodes replaces it.
  std::lock_guard<std::mutex> guard(codes_lock_);
  return codes_;
}

void BoxApp::RefreshLinkCodes() {
  // The addresses are read outside the lock so link_codes() readers are not held up, and the log
  // line is written after the lock is released.
  std::vector<ShownLinkCode> codes = ListShownLinkCodes(options_.listen);
  {
    std::lock_guard<std::mutex> guard(codes_lock_);
    if (started_ && codes == codes_) return;
    codes_ = codes;
  }
  log_.Event("link_codes",
             JsonFields().Add("host", host_name_).AddRaw("codes", LinkCodesJson(codes)));
}

bool BoxApp::Tick() {
  // last_codes_s_ and last_line_s_ start at 0. For example, a Tick at 0.4 s prints nothing, one at
  // 1.0 s prints a line covering 1.0 s, and one at 2.0 s also refreshes the codes.
  const double now = log_.Seconds();
  if (options_.seconds > 0 && now >= options_.seconds) return false;  // Finish prints the last
  if (now - last_codes_s_ >= kCodesRefreshS) {
    RefreshLinkCodes();
    last_codes_s_ = now;
  }
  if (now - last_line_s_ >= 1.0) {
    // The user's receiver runs for days: no line a second while nothing comes.
    PrintStatistics(now - last_line_s_, !options_.receiver);
    last_line_s_ = now;
  }
  return true;
}

// When the generation changed, the baseline before_ goes back to zero, because a new receiver's
// counters start again and must not be measured against the old totals.
void BoxApp::PrintStatistics(double interval_s, bool always) {
  BoxStats stats;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(receiver_lock_);
    if (receiver_ != nullptr) stats = receiver_->stats();
    generation = receiver_generation_;
  }
  if (generation != before_generation_) before_ = BoxStats();
  const ControlStatus control = control_.status();
  // Idle means no new RTP packets since the last line and the projection is "none".
  const bool idle =
      stats.rtp_packets == before_.rtp_packets && std::string(control.projection) == "none";
  std::string line = StatsJsonLine(log_.Seconds(), stats, before_, interval_s);
  // The baseline moves on even when the line is then skipped, so the next printed line covers only
  // its own interval.
  before_ = stats;
  before_generation_ = generation;
  if (idle && !always) return;
  const CursorState cursor = cursor_.counters();
  DocumentStatus document;
  {
    std::lock_guard<std::mutex> guard(document_lock_);
    if (document_screen_ != nullptr) document = document_screen_->status();
  }
  JsonFields more;
  more.Add("projection", control.projection)
      .Add("connections", control.connections)
      .Add("heartbeats_in", control.heartbeats_in)
      .Add("heartbeats_out", control.heartbeats_out)
      .Add("commands", control.commands)
      .Add("cursor_images", cursor.images)
      .Add("cursor_positions", cursor.positions)
      .Add("cursor_malformed", cursor.malformed)
      .Add("cursor_foreign", cursor.foreign)
      .Add("cursor_x", cursor.x)
      .Add("cursor_y", cursor.y)
      .Add("document_page", document.page)
      .Add("document_pages", document.count);
  // The receiver's line is one object; the box's own fields join it.
  if (!line.empty() && line.back() == '}') line.pop_back();
  log_.Line(line + "," + more.text() + "}");
}

bool BoxApp::LastPicture(DecodedPicture* picture, bool retired) {
  std::lock_guard<std::mutex> guard(receiver_lock_);
  // The current receiver's picture comes first. A retired picture with width 0 or less counts as
  // none.
  if (receiver_ != nullptr && receiver_->last_picture(picture)) return true;
  if (!retired || retired_picture_.width <= 0) return false;
  *picture = retired_picture_;
  return true;
}

bool BoxApp::Compose(RgbaImage* out, uint64_t* version, bool retired) {
  uint64_t now;
  {
    std::lock_guard<std::mutex> guard(receiver_lock_);
    int64_t pictures = receiver_ != nullptr ? receiver_->stats().pictures : 0;
    // The generation sits above bit 40 and the picture count below it, and the cursor version is
    // added on top. For example, generation 2, 15 pictures and cursor version 3 give 2·2^40 + 18.
    now = (receiver_generation_ << 40) + static_cast<uint64_t>(pictures);
  }
  now += cursor_.counters().version;
  // On an unchanged version, `out` is left untouched. *version is only updated after a successful
  // conversion, so a failed one is tried again on the next call.
  if (now == *version) return false;
  DecodedPicture picture;
  if (!LastPicture(&picture, retired) || !PictureToRgba(picture, out)) return false;
  DrawCursor(cursor_.state(), out);
  *version = now;
  return true;
}

int BoxApp::Finish() {
  if (finished_) return 0;
  finished_ = true;
  if (!started_) return 1;
  // Control and cursor threads stop before the receiver, and the final statistics line is always
  // printed whether idle or not.
  control_.Stop();
  cursor_.Stop();
  int status = 0;
  if (receiver_ != nullptr) {
    receiver_->Stop();
    PrintStatistics(log_.Seconds() - last_line_s_, true);
  }
  // The dump file is closed only after receiver_->Stop has returned.
  if (dump_file_ != nullptr && fclose(dump_file_) != 0) {
    fprintf(stderr, "lumacast-box: cannot write %s\n", options_.dump.c_str());
    status = 1;
  }
  dump_file_ = nullptr;
  if (!options_.png.empty()) {
    // Starting from all ones makes Compose build the image in practice. `retired` defaults to
    // true, so a replaced receiver's last picture is written when the current receiver has none.
    uint64_t version = ~0ull;
    RgbaImage image;
    if (!Compose(&image, &version)) {
      fprintf(stderr, "lumacast-box: no picture was decoded, %s not written\n",
              options_.png.c_str());
      status = 1;
    } else if (WriteRgbaPng(image, options_.png) != 0) {
      fprintf(stderr, "lumacast-box: cannot write %s\n", options_.png.c_str());
      status = 1;
    }
  }
  return status;
}
