/*
 * Numbers paging commands and records each sent id in a ring of kWindow slots indexed by id modulo
 * kWindow. OnResponse accepts a confirmation only when its slot still holds that id and is
 * unconfirmed, then marks it confirmed.
 */
#include "session/ds/paging_commands.h"

#include "mmpcommon/log_escape.h"
#include "mmpcommon/sdk_log.h"
#include "session/ds/box_channels.h"

namespace {
constexpr const char* kTag = "mmpc_session";
}  // namespace

int PagingCommands::Send(BoxChannels* boxes, int link_num, bool accepted, int command) {
  // The id advances even for a refused send, so a refused call still uses up an id.
  ++command_id_;
  // Without an accepted projection nothing is sent, also when no box is set at all.
  if (!accepted || boxes == nullptr) return -1;
  const bool known = command == 0 || command == 1;
  for (int i = 0; i < link_num && i < BoxChannels::kMaxBoxes; ++i) {
    if (known) {
      boxes->channel(i)->sendNoStreamProjectionCommand(command_id_, command);
    } else {
      SDK_LOGT_WARN(kTag, "unknown ProjectionCommand");
    }
  }
  // Only known commands take a slot; id 65 overwrites the slot of id 1, so a late confirmation of
  // id 1 is rejected.
  if (known) SlotOf(command_id_) = Sent{command_id_, false};
  return 0;
}

bool PagingCommands::OnResponse(const std::string& server_ip, int command_id, int command) {
  SDK_LOGT_INFO(kTag, "onNoStreamProjectionCommandResponse server_ip=%s, command_id=%d, command=%d",
                EscapeForLog(server_ip).c_str(), command_id, command);
  Sent& sent = SlotOf(command_id);
  // Ids of 0 and below are rejected first, because a free slot holds id 0 and would otherwise
  // match a confirmation of id 0.
  if (command_id <= 0 || sent.id != command_id) {
    SDK_LOGT_WARN(kTag, "command id=%d was not sent, ignore it", command_id);
    return false;
  }
  // A second box confirming the same id lands here, so the PC's view pages once per command.
  if (sent.confirmed) {
    SDK_LOGT_INFO(kTag, "command id=%d ,command=%d, have proceed", command_id, command);
    return false;
  }
  sent.confirmed = true;
  return true;
}

void PagingCommands::Reset() {
  command_id_ = 0;
  for (Sent& sent : sent_) sent = Sent();
}
