// Type and error names for the log, the decoder table, and the frame dump.
#include <google/protobuf/text_format.h>

#include <cstdio>

#include "mmpcommon/mmp_gpb.h"
#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2c.pb.h"
#include "mmpgpb/mmp_c2cs.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_c2gk.pb.h"
#include "mmpgpb/mmp_c2mcs.pb.h"
#include "mmpgpb/mmp_c2mrs.pb.h"
#include "mmpgpb/mmp_c2ps.pb.h"
#include "mmpgpb/mmp_s2gk.pb.h"

namespace {

using google::protobuf::Message;

// Type numbers that the log writes by name; every other number is "unknown".
struct Range {
  // Inclusive lower bound of a range of type numbers.
  uint32_t first;
  // Inclusive upper bound; a range with first equal to last, such as {1562, 1562}, names a single
  // type.
  uint32_t last;
};
// Only membership is checked, by a linear scan, so the order of the ranges does not matter. A
// number outside every range is logged as unknown even when the enum defines a name for it.
constexpr Range kNamedTypes[] = {
    {0, 3},       {16, 20},     {32, 40},     {256, 263},   {768, 769},   {1024, 1025},
    {1040, 1041}, {1056, 1057}, {1296, 1297}, {1536, 1542}, {1544, 1545}, {1552, 1560},
    {1562, 1562}, {1568, 1574}, {1798, 1798}, {2304, 2305}, {2320, 2329}, {2336, 2337},
};

// Walks every range and stops at the first hit. For example, 17 lies in {16, 20} and gives true,
// while 21 falls between {16, 20} and {32, 40} and gives false.
bool HasLogName(uint32_t type) {
  for (const Range& r : kNamedTypes) {
    if (type >= r.first && type <= r.last) return true;
  }
  return false;
}

// Heap-allocates a default T and returns it through the base Message pointer, so every factory
// below shares one return type and the caller owns the result.
template <typename T>
std::unique_ptr<Message> Make() {
  return std::unique_ptr<Message>(new T);
}

// The projection protocol's ten types, then the rest of the family.
std::unique_ptr<Message> NewProjectionMessage(uint32_t type) {
  // A type this switch does not know yields nullptr, which NewMessageForType reads as "try the
  // next family".
  switch (type) {
    case mmp::DS_START_PROJECTION_REQUEST:
      return Make<mmp::StartProjectionRequest>();
    case mmp::DS_START_PROJECTION_RESPONSE:
      return Make<mmp::StartProjectionResponse>();
    case mmp::DS_STOP_PROJECTION_REQUEST:
      return Make<mmp::StopProjectionRequest>();
    case mmp::DS_HEART_BEAT:
      return Make<mmp::ProjectionHeartBeat>();
    case mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM:
      return Make<mmp::StartProjectionRequestInNoStreamMode>();
    case mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST:
      return Make<mmp::NoStreamProjectionCommandRequest>();
    case mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE:
      return Make<mmp::NoStreamProjectionCommandResponse>();
    case mmp::START_CONFERENCE_REQUEST:
      return Make<mmp::StartConferenceRequest>();
    case mmp::STOP_CONFERENCE_REQUEST:
      return Make<mmp::StopConferenceRequest>();
    case mmp::DS_CHANGE_PEER_RENDER_LAYOUT:
      return Make<mmp::ChangePeerRenderLayout>();
    default:
      return nullptr;
  }
}

// Same contract as the projection switch: nullptr for any type outside this family.
std::unique_ptr<Message> NewServerMessage(uint32_t type) {
  switch (type) {
    case mmp::REGISTER_SERVER_REQUEST:
      return Make<mmp::RegisterServerRequest>();
    case mmp::REGISTER_SERVER_RESPONSE:
      return Make<mmp::RegisterServerResponse>();
    case mmp::SERVER_HEARTBEAT_REQUEST:
      return Make<mmp::ServerHearbeatRequest>();
    case mmp::SERVER_HEARTBEAT_RESPONSE:
      return Make<mmp::ServerHearbeatResponse>();
    case mmp::RESERVE_CALL_REQUEST:
      return Make<mmp::ReserveCallRequest>();
    case mmp::RESERVE_CALL_RESPONSE:
      return Make<mmp::ReserveCallResponse>();
    case mmp::RELEASE_CALL_REQUEST:
      return Make<mmp::ReleaseCallRequest>();
    case mmp::RELEASE_CALL_RESPONSE:
      return Make<mmp::ReleaseCallResponse>();
    case mmp::REPORT_CALL_LIST:
      return Make<mmp::ReportCallList>();
    case mmp::RESERVE_CONF_REQUEST:
      return Make<mmp::ReserveConfRequest>();
    case mmp::RESERVE_CONF_RESPONSE:
      return Make<mmp::ReserveConfResponse>();
    case mmp::RELEASE_CONF_REQUEST:
      return Make<mmp::ReleaseConfRequest>();
    case mmp::RELEASE_CONF_RESPONSE:
      return Make<mmp::ReleaseConfResponse>();
    case mmp::REPORT_CONF_LIST:
      return Make<mmp::ReportConfList>();
    case mmp::GK_KICK_ATTENDEE_REQUEST:
      return Make<mmp::GkKickAttendeeRequest>();
    case mmp::GK_KICK_ATTENDEE_RESPONSE:
      return Make<mmp::GkKickAttendeeResponse>();
    case mmp::GK_CHANGE_USER_ROLE_REQUEST:
      return Make<mmp::GkChangeUserRoleRequest>();
    case mmp::GK_CHANGE_USER_ROLE_RESPONSE:
      return Make<mmp::GkChangeUserRoleResponse>();
    case mmp::CONF_PING_REQUEST:
      return Make<mmp::ConfPingRequest>();
    case mmp::CONF_PING_RESPONSE:
      return Make<mmp::ConfPingResponse>();
    case mmp::CALL_PING_REQUEST:
      return Make<mmp::CallPingRequest>();
    case mmp::CALL_PING_RESPONSE:
      return Make<mmp::CallPingResponse>();
    case mmp::GET_RS_REQUEST:
      return Make<mmp::GetRSRequest>();
    case mmp::GET_RS_RESPONSE:
      return Make<mmp::GetRSResponse>();
    case mmp::PS_REGISTER_REQUEST:
      return Make<mmp::PsRegisterRequest>();
    case mmp::PS_REGISTER_RESPONSE:
      return Make<mmp::PsRegisterResponse>();
    case mmp::PS_RELAY_REQUEST:
      return Make<mmp::PsRelayRequest>();
    case mmp::PS_RELAY_RESPONSE:
      return Make<mmp::PsRelayResponse>();
    case mmp::CONNECTION_HEARTBEAT:
      return Make<mmp::ConnectionHeartbeat>();
    default:
      return nullptr;
  }
}

// Call-family factory; nullptr for types it does not list.
std::unique_ptr<Message> NewCallMessage(uint32_t type) {
  switch (type) {
    case mmp::SETUP_CALL_REQUEST:
      return Make<mmp::SetupCallRequest>();
    case mmp::SETUP_CALL_RESPONSE:
      return Make<mmp::SetupCallResponse>();
    case mmp::DROP_CALL_REQUEST:
      return Make<mmp::DropCallRequest>();
    case mmp::DROP_CALL_RESPONSE:
      return Make<mmp::DropCallResponse>();
    case mmp::REPORT_CALL_STATUS:
      return Make<mmp::ReportCallStatus>();
    case mmp::NOTIFY_CALL_STATUS:
      return Make<mmp::NotifyCallStatus>();
    case mmp::NOTIFY_P2P_ADDR:
      return Make<mmp::NotifyP2pAddr>();
    case mmp::CALL_USER_DEFINED_MESSAGE:
      return Make<mmp::CallUserDefinedMessage>();
    case mmp::NOTIFY_JOIN_CONF_REQUEST:
      return Make<mmp::NotifyJoinConfRequest>();
    case mmp::NOTIFY_JOIN_CONF_RESPONSE:
      return Make<mmp::NotifyJoinConfResponse>();
    case mmp::NOTIFY_SETUP_CALL_REQUEST:
      return Make<mmp::NotifySetupCallRequest>();
    case mmp::NOTIFY_SETUP_CALL_RESPONSE:
      return Make<mmp::NotifySetupCallResponse>();
    case mmp::APP_INFO_UPDATE_NOTIFY:
      return Make<mmp::AppInfoUpdateNotify>();
    default:
      return nullptr;
  }
}

// Last family that NewMessageForType tries, so its nullptr becomes that function's result.
std::unique_ptr<Message> NewConferenceMessage(uint32_t type) {
  switch (type) {
    case mmp::JOIN_CONF_REQUEST:
      return Make<mmp::JoinConfRequest>();
    case mmp::JOIN_CONF_RESPONSE:
      return Make<mmp::JoinConfResponse>();
    case mmp::LEAVE_CONF_REQUEST:
      return Make<mmp::LeaveConfRequest>();
    case mmp::LEAVE_CONF_RESPONSE:
      return Make<mmp::LeaveConfResponse>();
    case mmp::UPDATE_CONF_PROPERTIES:
      return Make<mmp::UpdateConfProperties>();
    case mmp::UPDATE_ROSTER_PROPERTIES:
      return Make<mmp::UpdateRosterProperties>();
    case mmp::UPDATE_ROSTER:
      return Make<mmp::UpdateRoster>();
    case mmp::DROP_CONF_REQUEST:
      return Make<mmp::DropConfRequest>();
    case mmp::DROP_CONF_RESPONSE:
      return Make<mmp::DropConfResponse>();
    case mmp::CREATE_CHANNEL_REQUEST:
      return Make<mmp::CreateChannelRequest>();
    case mmp::CREATE_CHANNEL_RESPONSE:
      return Make<mmp::CreateChannelResponse>();
    case mmp::DESTROY_CHANNEL_REQUEST:
      return Make<mmp::DestroyChannelRequest>();
    case mmp::DESTROY_CHANNEL_RESPONSE:
      return Make<mmp::DestroyChannelResponse>();
    case mmp::JOIN_CHANNEL_REQUEST:
      return Make<mmp::JoinChannelRequest>();
    case mmp::JOIN_CHANNEL_RESPONSE:
      return Make<mmp::JoinChannelResponse>();
    case mmp::LEAVE_CHANNEL_REQUEST:
      return Make<mmp::LeaveChannelRequest>();
    case mmp::LEAVE_CHANNEL_RESPONSE:
      return Make<mmp::LeaveChannelResponse>();
    case mmp::UPDATE_CHANNEL_PROPERTIES:
      return Make<mmp::UpdateChannelProperties>();
    case mmp::UPDATE_CHANNEL:
      return Make<mmp::UpdateChannel>();
    case mmp::REPORT_CONF_STATUS:
      return Make<mmp::ReportConfStatus>();
    case mmp::NOTIFY_CONF_MESSAGE:
      return Make<mmp::NotifyConfMessage>();
    case mmp::CHANGE_USER_ROLE_REQUEST:
      return Make<mmp::ChangeUserRoleRequest>();
    case mmp::CHANGE_USER_ROLE_RESPONSE:
      return Make<mmp::ChangeUserRoleResponse>();
    case mmp::KICK_ATTENDEE_REQUEST:
      return Make<mmp::KickAttendeeRequest>();
    case mmp::KICK_ATTENDEE_RESPONSE:
      return Make<mmp::KickAttendeeResponse>();
    case mmp::USER_DEFINED_MESSAGE:
      return Make<mmp::UserDefinedMessage>();
    default:
      return nullptr;
  }
}

// Text format with the characters a log line needs escaped; bytes above 0x7F (UTF-8) stay.
std::string QuoteForDump(const std::string& value) {
  // The output is always wrapped in double quotes, even for an empty value, which gives "" (two
  // quote characters).
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes and DEL become a backslash and three octal digits: 0x01 gives \001
        // and 0x7F gives \177. The 8-byte buffer holds those four characters plus the terminator.
        // Bytes 0x80 and above fall to the else branch and are copied unchanged.
        if (c < 0x20 || c == 0x7F) {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          out += octal;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Field printer that replaces the default string printing for the fields it is registered on. It
// redacts first, then quotes, so the marker inserted by RedactViewAddress is not escaped.
class ViewAddressPrinter : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& value,
                   google::protobuf::TextFormat::BaseTextGenerator* generator) const override {
    // Redaction runs on the raw field value before any quoting, so the "viewToken=" search sees
    // the unescaped text.
    generator->PrintString(QuoteForDump(RedactViewAddress(value)));
  }
};

const google::protobuf::TextFormat::Printer& DumpPrinter() {
  // Built once by the lambda on first use (a function-local static, initialised once even with
  // concurrent callers). It is never deleted, so the printer and its registered field printers
  // live until process exit.
  static const google::protobuf::TextFormat::Printer* printer = [] {
    auto* p = new google::protobuf::TextFormat::Printer;
    // String fields without a custom printer keep their UTF-8 bytes instead of having them
    // octal-escaped.
    p->SetUseUtf8StringEscaping(true);
    const google::protobuf::Descriptor* holders[] = {
        mmp::StartProjectionRequestInNoStreamMode::descriptor(),
        mmp::NoStreamProjectionCommandRequest::descriptor(),
    };
    for (const google::protobuf::Descriptor* d : holders) {
      // Only the file_url field of these two message types goes through ViewAddressPrinter; every
      // other string field uses the printer's default escaping.
      p->RegisterFieldValuePrinter(d->FindFieldByName("file_url"), new ViewAddressPrinter);
    }
    return p;
  }();
  return *printer;
}

}  // namespace

// Both checks must pass before the enum is asked for a name. An empty name also falls back to
// "unknown". For example, 21 is outside every range, so it gives "unknown(21)" whatever the enum
// holds.
std::string MsgTypeName(uint32_t msg_type) {
  std::string name;
  if (HasLogName(msg_type) && mmp::MsgType_IsValid(static_cast<int>(msg_type))) {
    name = mmp::MsgType_Name(static_cast<mmp::MsgType>(msg_type));
  }
  if (name.empty()) name = "unknown";
  return name + "(" + std::to_string(msg_type) + ")";
}

// The code is always echoed after the name. A value matching none of the four cases, such as -1
// when no ME_ constant equals it, gives "[error=unknown(-1)]".
std::string MsgErrorName(int error) {
  const char* name = "unknown";
  switch (error) {
    case ME_HEAD_LEN_INVALID:
      name = "ME_HEAD_LEN_INVALID";
      break;
    case ME_BODY_LEN_INVALID:
      name = "ME_BODY_LEN_INVALID";
      break;
    case ME_HEAD_CONTENT_FAILED:
      name = "ME_HEAD_CONTENT_FAILED";
      break;
    case ME_BODY_CONTENT_FAILED:
      name = "ME_BODY_CONTENT_FAILED";
      break;
    default:
      break;
  }
  return std::string("[error=") + name + "(" + std::to_string(error) + ")]";
}

// The families are tried in a fixed order and the first factory that recognises the type wins. The
// result is nullptr only when all four reject it, and the caller owns any message returned.
std::unique_ptr<Message> NewMessageForType(uint32_t msg_type) {
  if (auto m = NewProjectionMessage(msg_type)) return m;
  if (auto m = NewServerMessage(msg_type)) return m;
  if (auto m = NewCallMessage(msg_type)) return m;
  return NewConferenceMessage(msg_type);
}

// Only the first "viewToken=" occurrence is handled. The first four characters of its value are
// kept, and the rest up to the next '&' (or the end) is replaced by a three-byte marker. For
// example, "p?viewToken=abcdefgh&x=1" becomes "p?viewToken=abcd" + marker + "&x=1".
std::string RedactViewAddress(const std::string& address) {
  static const std::string kKey = "viewToken=";
  size_t start = address.find(kKey);
  if (start == std::string::npos) return address;
  start += kKey.size();
  size_t end = address.find('&', start);
  if (end == std::string::npos) end = address.size();
  // A value of four characters or fewer, including an empty one, is returned unchanged. start
  // never exceeds end here, so the unsigned subtraction cannot wrap.
  if (end - start <= 4) return address;
  return address.substr(0, start + 4) + "\xE2\x80\xA6" + address.substr(end);
}

// Prints the head's size and named type, then the body as text format with file_url values
// redacted. For example, size 12 and type 21 give "\nhead=>size:12 type:unknown(21)\nbody=>"
// followed by the field lines.
std::string DumpFrame(const mmp::MmpHead& head, const Message& msg) {
  std::string body;
  DumpPrinter().PrintToString(msg, &body);
  return "\nhead=>size:" + std::to_string(head.msg_size()) +
         " type:" + MsgTypeName(head.msg_type()) + "\nbody=>" + body;
}
