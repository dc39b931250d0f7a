// PagingCommands: the paging of a document projection. Each command gets the next id and goes to
// every box; the boxes confirm it with that id, and only the first confirmation of an id is
// reported, however many boxes confirm it. A confirmation counts only for an id this PC sent:
// the ids of the last kWindow commands sent are remembered (a fixed ring), so a box that confirms
// ids nobody sent, or floods fresh ones, neither pages the PC's view nor grows its memory.
//
// Threads: the session's network thread only.
#pragma once

#include <string>

class BoxChannels;

class PagingCommands {
 public:
  // How many of the newest commands a confirmation may still answer; the PC sends at most one
  // every 600 ms, so a confirmation older than this is long overdue.
  static constexpr int kWindow = 64;

  // Sends `command` (0 previous, 1 next) with a new id to every box below link_num: -1 when the
  // projection is not accepted; 0 otherwise (an unknown command is logged and not sent).
  int Send(BoxChannels* boxes, int link_num, bool accepted, int command);
  // A box confirmed `command_id`: true the first time for an id that was sent, false for an id
  // never sent (or sent more than kWindow commands ago) and for every later confirmation.
  bool OnResponse(const std::string& server_ip, int command_id, int command);
  // Ids start again from 1; nothing is remembered.
  void Reset();

  int command_id() const { return command_id_; }

 private:
  struct Sent {
    int id = 0;  // 0: free
    bool confirmed = false;
  };
  Sent& SlotOf(int command_id) { return sent_[static_cast<unsigned>(command_id) % kWindow]; }

  int command_id_ = 0;
  Sent sent_[kWindow];
};
