// The schema files declare what the other clients and servers of the protocol family expect.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2c.pb.h"
#include "mmpgpb/mmp_c2cs.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_c2gk.pb.h"
#include "mmpgpb/mmp_c2mcs.pb.h"
#include "mmpgpb/mmp_c2mrs.pb.h"
#include "mmpgpb/mmp_c2ps.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "mmpgpb/mmp_s2gk.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Enum descriptors index values in declaration order, not sorted by number, so value(i) pins both
// a value's position and its number.
TEST(MmpSchema, EnumerationsHaveTheirValuesInOrder) {
  const auto* type = mmp::MsgType_descriptor();
  // If the count changes, a value was added or removed, and the fixed indices below would then
  // check different values.
  ASSERT_EQ(type->value_count(), 92);
  EXPECT_EQ(type->value(0)->name(), "REGISTER_SERVER_REQUEST");
  EXPECT_EQ(type->value(28)->name(), "SEND_DATA_2_Gk");
  // Index 28 carries number 768, so numbers are not contiguous with indices.
  EXPECT_EQ(type->value(28)->number(), 768);
  // Declaration order puts 2337 before 2329 and 2336.
  EXPECT_EQ(type->value(89)->number(), 2337);
  EXPECT_EQ(type->value(90)->number(), 2329);
  EXPECT_EQ(type->value(91)->number(), 2336);
  const auto* code = mmp::ErrorCode_descriptor();
  ASSERT_EQ(code->value_count(), 41);
  // ErrorCode numbers run from 0 to 40 with no gaps, so each value's index equals its number.
  for (int i = 0; i < 41; ++i) EXPECT_EQ(code->value(i)->number(), i);
  EXPECT_EQ(mmp::ErrorCode_Name(mmp::PEER_REJECT_CALL), "PEER_REJECT_CALL");
  EXPECT_EQ(mmp::PEER_BUSY, 38);
  // Names are compared byte for byte with the declared identifiers, because generated names come
  // straight from the schema.
  EXPECT_EQ(mmp::ErrorCode_Name(mmp::USER_ALREADY_JIONED_CONF), "USER_ALREADY_JIONED_CONF");
  EXPECT_EQ(mmp::DropCallReason_descriptor()->value_count(), 10);
  // These constants are nested enum values whose generated names carry their enum or message as a
  // prefix; checking the numbers pins the values sent on the wire.
  EXPECT_EQ(mmp::NoStreamProjectionCommand_Next, 1);
  EXPECT_EQ(mmp::Render_Layout_Horizontal, 1);
  EXPECT_EQ(mmp::Address::UDP, 2);
}

// Each row names a message, a field number, and the expected name, label and type. Only the number
// and type reach the wire, so a renumbered field would break peers even if its name still matched.
TEST(MmpSchema, ProjectionMessagesHaveTheirFields) {
  struct Field {
    const char* message;
    int number;
    const char* name;
    FieldDescriptor::Label label;
    FieldDescriptor::Type type;
  };
  // One-letter aliases keep each table row on a single line.
  const auto R = FieldDescriptor::LABEL_REQUIRED;
  const auto O = FieldDescriptor::LABEL_OPTIONAL;
  const auto S = FieldDescriptor::TYPE_STRING;
  const auto I = FieldDescriptor::TYPE_INT32;
  const auto E = FieldDescriptor::TYPE_ENUM;
  const auto F = FieldDescriptor::TYPE_FIXED32;
  // MmpHead's two fields are required fixed32, which protobuf always encodes in four bytes plus a
  // one-byte tag here, so a set head always encodes to 10 bytes whatever its values.
  const Field fields[] = {
      {"MmpHead", 1, "msg_type", R, F},
      {"MmpHead", 2, "msg_size", R, F},
      {"StartProjectionRequest", 1, "self_ip", R, S},
      {"StartProjectionRequest", 2, "self_port", R, I},
      {"StartProjectionRequest", 3, "self_app_version", O, S},
      {"StartProjectionRequest", 4, "peer_render_layout", O, E},
      {"StartProjectionRequestInNoStreamMode", 1, "self_ip", R, S},
      {"StartProjectionRequestInNoStreamMode", 2, "self_app_version", R, S},
      {"StartProjectionRequestInNoStreamMode", 3, "file_url", R, S},
      {"StartProjectionRequestInNoStreamMode", 4, "file_suffix", R, S},
      {"NoStreamProjectionCommandRequest", 1, "self_ip", R, S},
      {"NoStreamProjectionCommandRequest", 2, "command_id", R, I},
      {"NoStreamProjectionCommandRequest", 3, "projection_command", R, E},
      {"NoStreamProjectionCommandRequest", 4, "file_url", O, S},
      {"NoStreamProjectionCommandRequest", 5, "file_suffix", O, S},
      {"NoStreamProjectionCommandResponse", 1, "self_ip", R, S},
      {"NoStreamProjectionCommandResponse", 2, "command_id", R, I},
      {"NoStreamProjectionCommandResponse", 3, "projection_command", R, E},
      {"ChangePeerRenderLayout", 1, "peer_render_layout", R, E},
      {"StartConferenceRequest", 1, "peer_id", R, S},
      {"StartConferenceRequest", 2, "phone_number_1", O, S},
      {"StartConferenceRequest", 3, "phone_number_2", O, S},
      {"StopConferenceRequest", 1, "self_ip", O, S},
      {"StartProjectionResponse", 1, "self_ip", R, S},
      {"StartProjectionResponse", 2, "code", R, E},
      {"StartProjectionResponse", 3, "self_app_version", O, S},
      {"StartProjectionResponse", 4, "reject_reason", O, I},
      {"StopProjectionRequest", 1, "self_ip", R, S},
      {"StopProjectionRequest", 2, "reason", R, E},
      {"ProjectionHeartBeat", 1, "self_ip", R, S},
  };
  // The generated pool holds the descriptors of every generated protobuf file linked into this
  // binary.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const Field& f : fields) {
    // Lookup needs the full name, including the package prefix "mmp.".
    const auto* message = pool->FindMessageTypeByName(std::string("mmp.") + f.message);
    // ASSERT ends the test at the first missing message, so the next line never calls through a
    // null descriptor.
    ASSERT_NE(message, nullptr) << f.message;
    // Looking up by number rather than name means a renamed field shows up as a name mismatch, not
    // as a missing field.
    const FieldDescriptor* field = message->FindFieldByNumber(f.number);
    ASSERT_NE(field, nullptr) << f.message << " " << f.number;
    EXPECT_EQ(field->name(), f.name) << f.message;
    EXPECT_EQ(field->label(), f.label) << f.message << "." << f.name;
    EXPECT_EQ(field->type(), f.type) << f.message << "." << f.name;
  }
  // An unset peer_render_layout reads as Render_Layout_Horizontal, value 1, so a peer omitting it
  // gets the horizontal layout.
  EXPECT_EQ(mmp::StartProjectionRequest().peer_render_layout(), mmp::Render_Layout_Horizontal);
  // Descriptors in the generated pool are unique, so equal pointers prove the code field is typed
  // by ErrorCode itself.
  EXPECT_EQ(mmp::StartProjectionResponse::descriptor()->FindFieldByName("code")->enum_type(),
            mmp::ErrorCode_descriptor());
}

// Each listed .proto file must be registered, belong to package mmp, and itself declare every
// message listed for it, not merely make it reachable.
TEST(MmpSchema, EveryFileDeclaresItsMessages) {
  // File names are the names the files were registered under, with no directory.
  const std::vector<std::pair<const char*, std::vector<const char*>>> files = {
      {"mmp_base.proto",
       {"MmpHead", "Address", "UserRecord", "UserProperties", "ConfExtendParameter",
        "AudioParameter", "VideoDecoderParameter", "VideoEncoderParameter", "MmpConfItem",
        "MmpCallItem"}},
      {"mmp_c2ps.proto",
       {"PsRegisterRequest", "PsRegisterResponse", "PsRelayRequest", "PsRelayResponse",
        "Candidate"}},
      {"mmp_c2mrs.proto",
       {"ChannelData", "BindChannelRequest", "BindChannelResponse", "UnbindChannelRequest",
        "UnbindChannelResponse", "ChannelHeartbeat", "ConnectionHeartbeat", "ChannelNotify"}},
      {"mmp_c2c.proto",
       {"NotifySetupCallRequest", "NotifySetupCallResponse", "NotifyJoinConfRequest",
        "NotifyJoinConfResponse", "C2CCommand", "AVParametersRequest", "AVParametersResponse",
        "AppInfoUpdateNotify"}},
      {"mmp_c2cs.proto",
       {"SetupCallRequest", "SetupCallResponse", "DropCallRequest", "DropCallResponse",
        "ReportCallStatus", "NotifyCallStatus", "NotifyP2pAddr", "CallUserDefinedMessage"}},
      {"mmp_c2gk.proto",
       {"CallPingRequest", "CallPingResponse", "ConfPingRequest", "ConfPingResponse",
        "GetRSRequest", "GetRSResponse"}},
      {"mmp_s2gk.proto",
       {"RegisterServerRequest",   "RegisterServerResponse",   "ServerHearbeatRequest",
        "ServerHearbeatResponse",  "DeRegisterServerRequest",  "DeRegisterServerResponse",
        "ReserveConfRequest",      "ReserveConfResponse",      "ReleaseConfRequest",
        "ReleaseConfResponse",     "GkKickAttendeeRequest",    "GkKickAttendeeResponse",
        "GkChangeUserRoleRequest", "GkChangeUserRoleResponse", "ReportConfItem",
        "ReportConfList",          "ReserveCallRequest",       "ReserveCallResponse",
        "ReleaseCallRequest",      "ReleaseCallResponse",      "ReportCallList"}},
      {"mmp_c2mcs.proto",
       {"Roster",
        "Channel",
        "JoinConfRequest",
        "JoinConfResponse",
        "UpdateConfProperties",
        "LeaveConfRequest",
        "LeaveConfResponse",
        "DropConfRequest",
        "DropConfResponse",
        "KickAttendeeRequest",
        "KickAttendeeResponse",
        "NotifyConfMessage",
        "UserDefinedMessage",
        "ChangeUserRoleRequest",
        "ChangeUserRoleResponse",
        "CreateChannelRequest",
        "CreateChannelResponse",
        "DestroyChannelRequest",
        "DestroyChannelResponse",
        "JoinChannelRequest",
        "JoinChannelResponse",
        "LeaveChannelRequest",
        "LeaveChannelResponse",
        "UpdateRoster",
        "RosterProperties",
        "UpdateRosterProperties",
        "UpdateChannel",
        "ChannelProperties",
        "UpdateChannelProperties",
        "ReportConfStatus"}},
  };
  // Links each file's generated code into this test (a static library gives only what is used).
  const google::protobuf::Descriptor* linked[] = {mmp::PsRegisterRequest::descriptor(),
                                                  mmp::ChannelData::descriptor(),
                                                  mmp::C2CCommand::descriptor(),
                                                  mmp::SetupCallRequest::descriptor(),
                                                  mmp::CallPingRequest::descriptor(),
                                                  mmp::RegisterServerRequest::descriptor(),
                                                  mmp::Roster::descriptor()};
  // Taking the array's size gives it a use; its seven entries cover the seven files other than
  // mmp_base.proto.
  EXPECT_EQ(sizeof linked / sizeof linked[0], 7u);
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& file : files) {
    // FindFileByName returns nullptr for a file that is not linked in or was registered under
    // another name.
    const auto* fd = pool->FindFileByName(file.first);
    ASSERT_NE(fd, nullptr) << file.first;
    EXPECT_EQ(fd->package(), "mmp");
    for (const char* name : file.second) {
      const auto* message = pool->FindMessageTypeByName(std::string("mmp.") + name);
      ASSERT_NE(message, nullptr) << name;
      // Comparing the declaring file catches a message that is found in the pool but was moved to
      // a different file.
      EXPECT_EQ(message->file(), fd) << name;
    }
  }
  // These enums are checked only for existence somewhere in the mmp package, not for which file
  // declares them.
  for (const char* e : {"IdType", "ChannelNotifyCode", "QuotaType", "ConfUserStatus",
                        "ChannelStatus", "ChannelFlag", "NotifyConMessageType", "VideoLayout",
                        "C2CCommandType", "UserNameConflictStrategy"}) {
    // FindEnumTypeByName returns nullptr when no enum has that full name.
    EXPECT_NE(pool->FindEnumTypeByName(std::string("mmp.") + e), nullptr) << e;
  }
}

}  // namespace
