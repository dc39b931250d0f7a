#include "mmpcommon/mmp_gpb.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mmpcommon/sdk_log.h"

namespace {

constexpr const char* kTag = "mmpc_gpb";
constexpr size_t kBufferSize = kPacketParserBufferSize;

uint32_t ReadU32Le(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

MsgEncoder::MsgEncoder(uint32_t msg_type, const google::protobuf::Message* msg) {
  head_.set_msg_type(msg_type);
  if (msg == nullptr) {
    SDK_LOGT_ERR(kTag, "msg is NULL");
    result_ = ME_BODY_CONTENT_FAILED;
    return;
  }
  size_t body_size = msg->ByteSizeLong();
  head_.set_msg_size(static_cast<uint32_t>(body_size));
  if (!head_.SerializeToArray(buffer_, kMsgEncoderBufferSize - 1)) {
    SDK_LOGT_ERR(kTag, " error head SerializeToArray ");
    result_ = ME_HEAD_CONTENT_FAILED;
    return;
  }
  length_ = kMmpHeadSize;
  // A body above the limit fails before any copy. A message missing a required field would be
  // dropped by the box's parser, so it is refused here rather than sent.
  if (body_size > static_cast<size_t>(kMsgEncoderMaxBody) || !msg->IsInitialized() ||
      !msg->SerializeToArray(buffer_ + kMmpHeadSize, static_cast<int>(body_size))) {
    SDK_LOGT_ERR(kTag, " error SerializeToArray ");
    result_ = ME_BODY_CONTENT_FAILED;
    return;
  }
  length_ += static_cast<int>(body_size);
  SDK_LOGT_INFO(kTag, "send mmp_msg type: %s, =>%s", MsgTypeName(msg_type).c_str(),
                DumpFrame(head_, *msg).c_str());
  result_ = ME_OK;
}

MsgDecoder::MsgDecoder(const char* frame, int length) {
  if (frame == nullptr || length < kMmpHeadSize) {
    result_ = ME_HEAD_LEN_INVALID;
    return;
  }
  bool parsed = head_.ParseFromArray(frame, kMmpHeadSize);
  uint64_t expected = static_cast<uint64_t>(head_.msg_size()) + kMmpHeadSize;
  if (!parsed || expected != static_cast<uint64_t>(length)) {
    SDK_LOGT_ERR(kTag, "BODY_LEN_INVALID decoder error, msg_size:%d,buf_len:%d",
                 static_cast<int>(head_.msg_size()), length);
    result_ = ME_BODY_LEN_INVALID;
    return;
  }
  std::unique_ptr<google::protobuf::Message> msg = NewMessageForType(head_.msg_type());
  if (!msg) {
    result_ = ME_BODY_CONTENT_FAILED;
    return;
  }
  // ParseFromArray also checks that every required field is present.
  if (!msg->ParseFromArray(frame + kMmpHeadSize, static_cast<int>(head_.msg_size()))) {
    SDK_LOGT_ERR(kTag, "msg decoder error,msg_type:%d", static_cast<int>(head_.msg_type()));
    result_ = ME_BODY_CONTENT_FAILED;
    return;
  }
  SDK_LOGT_INFO(kTag, "recv mmp_msg type: %s, =>%s", MsgTypeName(head_.msg_type()).c_str(),
                DumpFrame(head_, *msg).c_str());
  message_ = std::move(msg);
  result_ = ME_OK;
}

MsgDecoder::~MsgDecoder() = default;

PacketParser::PacketParser(IPacketParserSink* sink) : sink_(sink) {}

PacketParser::~PacketParser() {
  if (alive_) *alive_ = false;
}

void PacketParser::Reset() {
  begin_ = end_ = 0;
  ++generation_;
}

// Moves as much of the pending input as fits into the buffer, compacting it first when the tail
// has no room. Whatever does not fit stays pending for the next turn of Feed's loop.
void PacketParser::Append(const char*& data, size_t& length) {
  if (length == 0) return;
  if (begin_ > 0 && length > kBufferSize - end_) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t take = std::min(length, kBufferSize - end_);
  std::memcpy(buffer_ + end_, data, take);
  end_ += take;
  data += take;
  length -= take;
}

int PacketParser::Feed(const char* data, int length) {
  if (!enabled_ || data == nullptr || length <= 0) return -1;
  const char* pending = data;
  size_t pending_len = static_cast<size_t>(length);
  bool alive = true;
  bool* outer_alive = alive_;
  alive_ = &alive;
  auto leave = [&](int result) {
    if (alive) alive_ = outer_alive;
    return result;
  };

  Append(pending, pending_len);
  for (;;) {
    // A full buffer always holds a whole frame or a bad header, so returning for more bytes
    // never leaves input pending.
    if (end_ - begin_ < static_cast<size_t>(kMmpHeadSize)) return leave(0);
    uint32_t msg_size = ReadU32Le(buffer_ + begin_ + 6);
    if (static_cast<int32_t>(msg_size) < 0 || msg_size > kPacketParserMaxBody) {
      std::printf("pkt_len is invalid:%d\n", static_cast<int>(msg_size));
      Reset();
      alive_ = outer_alive;
      sink_->on_pars_error(-1);  // may delete this parser
      return -1;
    }
    size_t frame_len = static_cast<size_t>(msg_size) + kMmpHeadSize;
    if (end_ - begin_ < frame_len) return leave(0);

    uint64_t generation = generation_;
    sink_->on_recv_packet(buffer_ + begin_, static_cast<int>(frame_len));
    if (!alive) return 0;                            // the sink deleted the parser
    if (generation != generation_) return leave(0);  // the sink emptied it
    begin_ += frame_len;
    if (begin_ == end_) begin_ = end_ = 0;
    Append(pending, pending_len);
  }
}
