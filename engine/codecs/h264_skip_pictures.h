// H264SkipPictures: makes a picture that repeats the previous one (every macroblock skipped,
// about 20 bytes) for an H.264 stream that an encoder writes, so that an unchanged screen can go
// out once a second without the encoder analysing the whole picture again.
//
// The made picture is a reference P picture of one slice: the decoder shows the previous
// picture again, exactly (skipped macroblocks copy the reference, no deblocking). It takes the
// next frame_num and picture order count, which the encoder does not know of, so every later
// picture of the encoder is renumbered on its way out (frame_num and pic_order_cnt_lsb are fixed-
// width fields of the slice header, rewritten in place) until the next IDR picture starts the
// numbering again. Streams this cannot follow (CABAC, interlace, slice groups, weighted or
// redundant pictures, picture order type 1) get no made pictures.
//
// Threads: one thread at a time (the encoder's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class H264SkipPictures {
 public:
  // Reads (and, after made pictures, renumbers) one Annex-B access unit of the encoder in place;
  // the unit may change length by an emulation-prevention byte or so.
  void Follow(std::vector<uint8_t>* access_unit);
  // True when a picture can be made now: the stream's parameter sets are known and supported and
  // a picture has followed the last IDR.
  bool CanMake() const;
  // Writes one made Annex-B access unit into `out`; false (nothing written) when !CanMake().
  bool Make(std::vector<uint8_t>* out);
  // Forget the stream (a new encoder session): no picture is made before the next IDR.
  void Reset();

  // Pictures made since the last IDR (the renumbering offset).
  uint32_t made_since_idr() const { return made_; }

 private:
  struct Sps {
    bool valid = false;
    int id = 0;
    int log2_max_frame_num = 0;
    int poc_type = 0;
    int log2_max_poc_lsb = 0;
    uint32_t mbs = 0;  // macroblocks in a picture
  };
  struct Pps {
    bool valid = false;
    int id = 0;
    int sps_id = 0;
    bool supported = false;
    bool bottom_field_poc = false;
    bool deblocking_control = false;
  };

  void ReadSps(const std::vector<uint8_t>& rbsp);
  void ReadPps(const std::vector<uint8_t>& rbsp);
  // Reads and renumbers one slice NAL unit (header byte included) in `nal`: 1 when it was
  // renumbered, 0 when it is unchanged, -1 when the stream cannot be followed (no picture is
  // made until the next IDR).
  int FollowSlice(std::vector<uint8_t>* nal);
  const Sps* SpsOf(const Pps& pps) const;

  Sps sps_[32];
  Pps pps_[256];
  bool following_ = false;  // an IDR was seen and every slice since could be followed
  int pps_id_ = 0;          // of the last slice
  uint32_t made_ = 0;       // made pictures since the IDR: the renumbering offset
  uint32_t frame_num_ = 0;  // of the last reference picture, as sent
  uint32_t poc_lsb_ = 0;    // of the last picture, as sent
  bool poc_known_ = false;
};

}  // namespace engine
