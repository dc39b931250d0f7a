// BoxApp: the whole stand-in TV box without its window. It owns the media receiver, the cursor
// receiver and the projection server, prints the box's JSON lines (events as they happen, the
// statistics once a second) and, at the end, writes the last picture with the cursor as PNG.
// A document projection is handed to the document screen the program attaches (the web view);
// until one is attached the box remembers the running document and its commands (a bounded
// number) and hands them over on attachment.
//
// The media receiver runs for the box's whole life, so a PC that streams without the control
// connection is shown too; a desktop projection accepted after a stream has been seen gets a
// fresh receiver (the receiver follows only the first stream it sees).
//
// The user's receiver (no --listen) writes its statistics line only while a projection runs or
// packets come, and its log into the log folder (lumacast-box.log).
//
// The link codes it shows are read again every 2 s (addresses come and go with the networks) and
// written as a "link_codes" line at start and whenever they change.
//
// Ownership: main owns it. Threads: Start, Tick, Finish on the main (or window) thread;
// RequestStop, RequestNotes, SetDocumentScreen, document_wanted, link_codes and Compose from
// any thread; the control observer runs on the server's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/box/app/box_options.h"
#include "tools/box/app/document_screen.h"
#include "tools/box/app/link_codes.h"
#include "tools/box/box_receiver.h"
#include "tools/box/control/box_event_log.h"
#include "tools/box/control/control_server.h"
#include "tools/box/display/cursor_receiver.h"
#include "tools/box/display/screen_composer.h"

class BoxApp : public ControlObserver {
 public:
  // `out` receives the JSON lines (borrowed).
  BoxApp(const BoxOptions& options, FILE* out);
  ~BoxApp() override;
  BoxApp(const BoxApp&) = delete;
  BoxApp& operator=(const BoxApp&) = delete;

  // Opens the dump and log files, binds every socket, starts the threads and prints the
  // "listening" line. 0, or -1 with a line on standard error.
  int Start(const char* display);
  // One step of the main loop: the statistics line once a second. False once --seconds passed.
  bool Tick();
  // The box's user stops the projection (SIGUSR1).
  void RequestStop();
  // The box's user shows or hides the notes of the document shown (SIGUSR2).
  void RequestNotes();
  // Attaches the screen documents are shown on (borrowed), or detaches it (null) before it
  // goes. A document projection running at attachment is opened on it at once.
  void SetDocumentScreen(DocumentScreen* screen);
  // True once a document projection was accepted: the program then starts its document screen.
  bool document_wanted() const { return document_wanted_; }
  BoxEventLog* log() { return &log_; }
  // Stops every thread, prints the last statistics line and writes the PNG. The exit status.
  int Finish();

  // The picture with the cursor drawn, when picture or cursor changed since `*version`. With
  // `retired` false, the last picture of a replaced receiver does not count: the window keeps
  // what it shows itself and must not bring back a picture of an ended projection.
  bool Compose(RgbaImage* out, uint64_t* version, bool retired = true);
  const std::string& link_code() const { return link_code_; }
  // The codes to show now, one per address (none while the box has no network).
  std::vector<ShownLinkCode> link_codes() const;
  const std::string& host_name() const { return host_name_; }
  ControlStatus control_status() const { return control_.status(); }

 private:
  class DumpWriter;

  void OnProjectionStart(const ProjectionStart& start) override;
  void OnProjectionEnd() override;
  void OnPagingCommand(int command_id, int command) override;

  std::unique_ptr<BoxReceiver> MakeReceiver(uint16_t rtp_port);
  // The statistics line; unless `always`, only while a projection runs or packets came.
  void PrintStatistics(double interval_s, bool always);
  // Reads the codes again; a "link_codes" line when they changed.
  void RefreshLinkCodes();
  // The last decoded picture, of the current receiver or (`retired`) the one before it.
  bool LastPicture(DecodedPicture* picture, bool retired);

  const BoxOptions options_;
  BoxEventLog log_;
  std::string link_code_;
  std::string box_address_;
  const std::string host_name_;
  mutable std::mutex codes_lock_;  // guards codes_
  std::vector<ShownLinkCode> codes_;
  FILE* dump_file_ = nullptr;
  std::unique_ptr<DumpWriter> dump_;
  CursorReceiver cursor_;
  ControlServer control_;

  struct WaitingCommand {
    bool notes;
    int command_id;
    int command;
  };
  void HandOver(const WaitingCommand& command);

  std::mutex document_lock_;  // guards the four below
  DocumentScreen* document_screen_ = nullptr;
  bool document_open_ = false;
  std::string document_url_;
  std::vector<WaitingCommand> document_waiting_;  // until a screen is attached
  std::atomic<bool> document_wanted_{false};

  std::mutex receiver_lock_;  // guards the receiver pointer and what goes with it
  std::unique_ptr<BoxReceiver> receiver_;
  uint64_t receiver_generation_ = 0;
  DecodedPicture retired_picture_;  // last picture of a replaced receiver

  // Tick's own (main thread).
  double last_line_s_ = 0;
  double last_codes_s_ = 0;
  BoxStats before_;
  uint64_t before_generation_ = 0;
  bool started_ = false;
  bool finished_ = false;
};
