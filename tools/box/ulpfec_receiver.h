// UlpfecReceiver: rebuilds lost media packets from ULPFEC packets (XOR parity over a set of
// media packets named by a sequence base and a bit mask). The FEC is computed over the media
// packets as they are before RED wrapping (RTP header with the media payload type, extension,
// payload), so the box keeps every received media packet in that form for a window of sequence
// numbers. An FEC packet that misses exactly one of its protected packets rebuilds it; a rebuilt
// packet can complete another FEC packet's set, so recovery repeats until nothing changes.
//
// Not thread-safe: the box's receive thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class UlpfecReceiver {
 public:
  // `window` bounds how many sequence numbers behind the newest packet are kept, `max_bytes`
  // the bytes of the packets kept (a datagram may carry up to 64 KiB): beyond it the oldest
  // packets go first. The defaults keep a full window of ordinary packets (1.5 KB).
  static constexpr int64_t kDefaultWindow = 2048;
  static constexpr size_t kDefaultMaxBytes = 8u << 20;
  explicit UlpfecReceiver(int64_t window = kDefaultWindow, size_t max_bytes = kDefaultMaxBytes)
      : window_(window), max_bytes_(max_bytes) {}

  // A media packet in its plain RTP form (RED removed, media payload type restored).
  // `unwrapped` is its sequence number unwrapped by the box.
  void AddMedia(int64_t unwrapped, const uint8_t* packet, size_t length);

  // An FEC packet: `fec` points at the FEC header (after the RTP and RED headers), `ssrc` and
  // `unwrapped_seq` are its RTP header's SSRC and unwrapped number. Answers -1 when the FEC
  // header is malformed (dropped), else 0.
  int AddFec(int64_t unwrapped_seq, uint32_t ssrc, const uint8_t* fec, size_t length);

  // Rebuilds what can be rebuilt; each rebuilt packet is appended to `out` as a plain RTP
  // packet and also kept as received media.
  void Recover(std::vector<std::vector<uint8_t>>* out);

  size_t media_kept() const { return media_.size(); }
  size_t fec_kept() const { return fec_.size(); }
  size_t bytes_kept() const { return bytes_; }

 private:
  struct FecPacket {
    uint32_t ssrc = 0;
    std::vector<int64_t> protected_seqs;  // unwrapped
    std::vector<uint8_t> payload;         // FEC headers and parity, as received
  };

  // Answers 1 when the packet was rebuilt, 0 when nothing is missing (the FEC packet is
  // spent), -1 when more than one is missing or the rebuild failed.
  int TryRecover(const FecPacket& fec, std::vector<uint8_t>* rebuilt, int64_t* seq) const;
  void Expire();
  void EraseOldestMedia();
  void EraseOldestFec();

  int64_t window_;
  size_t max_bytes_;
  size_t bytes_ = 0;  // of the media and FEC packets kept
  int64_t newest_ = -1;
  std::map<int64_t, std::vector<uint8_t>> media_;
  std::multimap<int64_t, FecPacket> fec_;  // keyed by the FEC packet's own number
};

// Unwraps a 16-bit sequence number to the 64-bit value nearest `reference`.
int64_t UnwrapNear(uint16_t seq, int64_t reference);
