// PagingCommands: the paging of a document projection. Each command gets the next id and goes to
// every box; the boxes confirm it with that id, and only the first confirmation of an id is
// reported, however many boxes confirm it.
//
// Threads: the session's network thread only.
#pragma once

#include <map>
#include <string>

class BoxChannels;

class PagingCommands {
 public:
  // Sends `command` (0 previous, 1 next) with a new id to every box below link_num: -1 when the
  // projection is not accepted; 0 otherwise (an unknown command is logged and not sent).
  int Send(BoxChannels* boxes, int link_num, bool accepted, int command);
  // A box confirmed `command_id`: true the first time (the command is then recorded), false for
  // every later confirmation of the same id.
  bool OnResponse(const std::string& server_ip, int command_id, int command);
  // Ids start again from 1; nothing is remembered.
  void Reset();

  int command_id() const { return command_id_; }

 private:
  int command_id_ = 0;
  std::map<int, int> handled_;  // command id -> command, reported already
};
