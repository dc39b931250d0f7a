// The control frame codec.
//
// A control frame is a ten-byte header, which is itself the protobuf encoding of an MmpHead
// (0D <msg_type LE32> 15 <msg_size LE32>), followed by msg_size bytes of protobuf body:
//
//   MsgEncoder   message + type number -> one frame in a buffer held inside the encoder
//   PacketParser bytes read from a TCP stream -> whole frames, one at a time, to its sink
//   MsgDecoder   one whole frame -> header + message object of the class its type names
//
// Encoder and decoder are per-message values with no shared state: any thread. A parser belongs to
// one TCP client and is used only on the thread that reads that client's socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mmpgpb/mmp_base.pb.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

enum EMsgError {
  ME_OK = 0,
  ME_HEAD_LEN_INVALID = 1,     // decoder: frame shorter than ten bytes
  ME_BODY_LEN_INVALID = 2,     // decoder: header does not parse, or msg_size + 10 != frame length
  ME_HEAD_CONTENT_FAILED = 3,  // encoder: header fails to serialize
  ME_BODY_CONTENT_FAILED = 4,  // encoder: no message / fails to serialize;
                               // decoder: unknown type, or the body does not parse
};

constexpr int kMmpHeadSize = 10;
constexpr int kMsgEncoderBufferSize = 65524;
constexpr int kMsgEncoderMaxBody = 65513;  // largest frame sent: 65,523 bytes
constexpr int kPacketParserBufferSize = 65523;
constexpr uint32_t kPacketParserMaxBody = 65512;  // largest msg_size accepted on receipt

// "DS_HEART_BEAT(2325)"; numbers without a name in the log read "unknown(7)".
std::string MsgTypeName(uint32_t msg_type);
// "[error=ME_BODY_LEN_INVALID(2)]"; 0 and values outside 1..4 are named "unknown".
std::string MsgErrorName(int error);
// A new, empty message of the class that `msg_type` decodes into, or null for an unknown type.
std::unique_ptr<google::protobuf::Message> NewMessageForType(uint32_t msg_type);
// The frame dump of the log: "\nhead=>size:N type:NAME(n)\nbody=>" + text format of `msg`.
// Document view addresses show only the first 4 characters of their token and "…".
std::string DumpFrame(const mmp::MmpHead& head, const google::protobuf::Message& msg);
// "…viewToken=abcd…&…": the view token of an address cut to its first 4 characters.
std::string RedactViewAddress(const std::string& address);

// Encodes at construction. The message is borrowed for the constructor only. The object holds a
// 64 KiB buffer: create it on the sender's stack, one per message.
class MsgEncoder {
 public:
  MsgEncoder(uint32_t msg_type, const google::protobuf::Message* msg);
  MsgEncoder(const MsgEncoder&) = delete;
  MsgEncoder& operator=(const MsgEncoder&) = delete;

  EMsgError result() const { return result_; }
  const mmp::MmpHead& head() const { return head_; }
  // The frame: header and body. length() is meaningful only when result() is ME_OK.
  const char* buffer() const { return buffer_; }
  int length() const { return length_; }

 private:
  EMsgError result_ = ME_OK;
  mmp::MmpHead head_;
  int length_ = 0;
  char buffer_[kMsgEncoderBufferSize];
};

// Decodes one whole frame at construction. The decoded message belongs to the decoder and lives
// as long as it does.
class MsgDecoder {
 public:
  MsgDecoder(const char* frame, int length);
  ~MsgDecoder();
  MsgDecoder(const MsgDecoder&) = delete;
  MsgDecoder& operator=(const MsgDecoder&) = delete;

  EMsgError result() const { return result_; }
  const mmp::MmpHead& head() const { return head_; }
  // Null unless result() is ME_OK.
  google::protobuf::Message* message() const { return message_.get(); }

 private:
  EMsgError result_ = ME_OK;
  mmp::MmpHead head_;
  std::unique_ptr<google::protobuf::Message> message_;
};

// What a PacketParser hands its frames to (the owning TCP client). Called on the thread that
// feeds the parser, from inside Feed.
class IPacketParserSink {
 public:
  // One whole frame (header included); the bytes are valid only during the call.
  virtual void on_recv_packet(const char* frame, int length) = 0;
  // A framing error; `error` is always -1. The parser has already emptied itself.
  virtual void on_pars_error(int error) = 0;

 protected:
  virtual ~IPacketParserSink() = default;
};

// Reassembles frames from a byte stream. Any split of the stream works; frames back to back are
// handed on one after another within the same Feed. A header announcing a body of 65,513 bytes
// or more is a framing error: the parser empties itself, tells the sink, and Feed returns -1.
// The sink may call Reset() (or delete the parser, as its owner) from inside its callbacks; Feed
// then returns without touching the parser again and the rest of that input is dropped.
class PacketParser {
 public:
  explicit PacketParser(IPacketParserSink* sink);
  ~PacketParser();
  PacketParser(const PacketParser&) = delete;
  PacketParser& operator=(const PacketParser&) = delete;

  // 0: consumed (frames possibly handed on); -1: not enabled, null or empty input, or a framing
  // error.
  int Feed(const char* data, int length);
  // Discards every byte held.
  void Reset();
  bool enabled() const { return enabled_; }
  int held() const { return static_cast<int>(end_ - begin_); }

 private:
  void Append(const char*& data, size_t& length);

  IPacketParserSink* sink_;  // not owned
  bool enabled_ = true;
  size_t begin_ = 0;  // first held byte
  size_t end_ = 0;    // one past the last held byte
  // Bumped by Reset and the destructor, so Feed notices what a callback did.
  uint64_t generation_ = 0;
  bool* alive_ = nullptr;  // set while Feed runs; cleared by the destructor
  char buffer_[kPacketParserBufferSize];
};
