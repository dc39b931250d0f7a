/*
 * Watches the encoder's H.264 Annex-B output and can insert P pictures in which every macroblock
 * is skipped, so a decoder shows them as a repeat of the previous picture. Follow must see every
 * access unit in order: it records the SPS and PPS fields a made slice needs and, from each slice
 * header, the PPS id, frame_num and POC lsb. It also renumbers later encoder slices by the count
 * of made pictures, so the numbering stays continuous. Make builds one picture from that state and
 * raises the count, and an IDR sets the count back to 0. A slice that cannot be parsed, or one
 * whose parameter sets use features a made slice cannot express, stops both until the next IDR.
 */
#include "engine/codecs/h264_skip_pictures.h"

#include <cstdint>
#include <utility>

namespace engine {
namespace {

constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kSliceTypeP = 5;  // P, and every slice of the picture is P

class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& data) : data_(data) {}
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  // Exp-Golomb: leading zeros are counted, and the value is 2^zeros - 1 plus the next `zeros`
  // bits, so 00101 gives 3 + 1 = 4; more than 31 zeros counts as a failure.
  uint32_t Ue() {
    int zeros = 0;
    while (!failed_ && Bit() == 0) {
      if (++zeros > 31) failed_ = true;
    }
    if (failed_) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  size_t position() const { return pos_; }
  bool failed() const { return failed_; }

 private:
  uint32_t Bit() {
    // A read past the end marks the reader failed and yields 0 bits, so callers can check failed()
    // once after a run of reads.
    if (pos_ >= data_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const uint32_t bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return bit;
  }
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class BitWriter {
 public:
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  // Inverse of BitReader::Ue: x = v + 1 is written with as many leading zeros as it has bits after
  // its top one, so v = 4 gives x = 101 and the output 00101.
  void Ue(uint32_t v) {
    const uint64_t x = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    for (int i = len; i >= 0; --i) Bit(static_cast<uint32_t>((x >> i) & 1));
  }
  void Se(int32_t v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  // rbsp_trailing_bits
  void Finish() {
    Bit(1);
    while (bits_ % 8 != 0) Bit(0);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Bit(uint32_t b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// Overwrites `n` bits at bit `pos` of `data` with `v`.
void PutBits(std::vector<uint8_t>* data, size_t pos, uint32_t v, int n) {
  // Fixed-width fields are overwritten in place, so later bits keep their positions and the slice
  // needs no re-serialising.
  for (int i = 0; i < n; ++i, ++pos) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (pos % 8));
    if ((v >> (n - 1 - i)) & 1)
      (*data)[pos / 8] |= mask;
    else
      (*data)[pos / 8] &= static_cast<uint8_t>(~mask);
  }
}

// NAL payload (after the header byte) without emulation-prevention bytes.
std::vector<uint8_t> Unescape(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length);
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    // An 0x03 after two zero bytes is an emulation-prevention byte and is dropped; the zero count
    // restarts after it.
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

void AppendEscaped(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out) {
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Two zeros followed by a byte of 0 to 3 would read as a start code or an escape, so an 0x03
    // goes between them: 00 00 01 becomes 00 00 03 01.
    if (zeros >= 2 && b <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

// [begin, end) of each NAL unit's bytes (header byte first) in an Annex-B unit.
std::vector<std::pair<size_t, size_t>> SplitNals(const std::vector<uint8_t>& au) {
  std::vector<std::pair<size_t, size_t>> nals;
  const size_t n = au.size();
  size_t i = 0, start = SIZE_MAX;
  while (i + 2 < n) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && au[end - 1] == 0) --end;  // a four-byte start code's zero
        nals.emplace_back(start, end);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < n) nals.emplace_back(start, n);
  return nals;
}

}  // namespace

void H264SkipPictures::Reset() {
  following_ = false;
  made_ = 0;
  poc_known_ = false;
  for (Sps& s : sps_) s.valid = false;
  for (Pps& p : pps_) p.valid = false;
}

void H264SkipPictures::ReadSps(const std::vector<uint8_t>& rbsp) {
  BitReader r(rbsp);
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  const uint32_t id = r.Ue();
  if (r.failed() || id >= 32) return;
  Sps sps;
  sps.id = static_cast<int>(id);
  bool ok = true;
  // These profiles carry chroma format, bit depth and scaling-matrix fields, which are skipped to
  // reach the fields used here.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    if (r.Ue() == 3) r.Bits(1);  // chroma_format_idc, separate_colour_plane_flag
    r.Ue();
    r.Ue();
    r.Bits(1);
    if (r.Bits(1)) ok = false;  // scaling matrices: not followed
  }
  sps.log2_max_frame_num = static_cast<int>(r.Ue()) + 4;
  sps.poc_type = static_cast<int>(r.Ue());
  // POC type 1 is not followed: a made slice carries only type 0's lsb, or relies on type 2
  // deriving POC from frame_num.
  if (sps.poc_type == 0)
    sps.log2_max_poc_lsb = static_cast<int>(r.Ue()) + 4;
  else if (sps.poc_type != 2)
    ok = false;
  if (ok) {
    r.Ue();       // max_num_ref_frames
    r.Bits(1);    // gaps_in_frame_num_value_allowed_flag
    const uint32_t w = r.Ue() + 1, h = r.Ue() + 1;
    const bool frames_only = r.Bits(1) == 1;
    sps.mbs = w * h;
    // Frame coding is required because a made slice has no field syntax; w * h is the macroblock
    // count that a made slice skips.
    ok = frames_only && w < 1024 && h < 1024 && sps.log2_max_frame_num <= 16 &&
         sps.log2_max_poc_lsb <= 16;
  }
  sps.valid = ok && !r.failed();
  // Stored even when invalid, so an unsupported SPS that replaces a usable one with the same id
  // stops Make.
  sps_[id] = sps;
}

void H264SkipPictures::ReadPps(const std::vector<uint8_t>& rbsp) {
  BitReader r(rbsp);
  const uint32_t id = r.Ue();
  const uint32_t sps_id = r.Ue();
  if (r.failed() || id >= 256 || sps_id >= 32) return;
  Pps pps;
  pps.id = static_cast<int>(id);
  pps.sps_id = static_cast<int>(sps_id);
  const bool cabac = r.Bits(1) == 1;
  pps.bottom_field_poc = r.Bits(1) == 1;
  const bool slice_groups = r.Ue() > 0;
  r.Ue();  // num_ref_idx_l0_default_active_minus1
  r.Ue();
  const bool weighted = r.Bits(1) == 1;
  r.Bits(2);
  r.Se();
  r.Se();
  r.Se();
  pps.deblocking_control = r.Bits(1) == 1;
  r.Bits(1);  // constrained_intra_pred_flag
  const bool redundant = r.Bits(1) == 1;
  // CABAC, slice groups, weighted prediction and redundant pictures would each need syntax that
  // the made CAVLC skip slice does not write.
  pps.supported = !cabac && !slice_groups && !weighted && !redundant;
  pps.valid = !r.failed();
  pps_[id] = pps;
}

const H264SkipPictures::Sps* H264SkipPictures::SpsOf(const Pps& pps) const {
  if (!pps.valid || !pps.supported) return nullptr;
  const Sps& sps = sps_[pps.sps_id];
  return sps.valid ? &sps : nullptr;
}

int H264SkipPictures::FollowSlice(std::vector<uint8_t>* nal) {
  const uint8_t header = (*nal)[0];
  const int type = header & 0x1f;
  const bool reference = (header >> 5) != 0;
  std::vector<uint8_t> rbsp = Unescape(nal->data() + 1, nal->size() - 1);
  BitReader r(rbsp);
  r.Ue();  // first_mb_in_slice
  r.Ue();  // slice_type
  const uint32_t pps_id = r.Ue();
  if (r.failed() || pps_id >= 256) return -1;
  const Sps* sps = SpsOf(pps_[pps_id]);
  if (!sps) return -1;
  const size_t frame_num_at = r.position();
  uint32_t frame_num = r.Bits(sps->log2_max_frame_num);
  if (type == kNalIdr) r.Ue();  // idr_pic_id
  const size_t poc_at = r.position();
  uint32_t poc_lsb = sps->poc_type == 0 ? r.Bits(sps->log2_max_poc_lsb) : 0;
  if (r.failed()) return -1;

  // An IDR restarts the numbering, so no shift applies to it.
  if (type == kNalIdr) {
    following_ = true;
    made_ = 0;
  } else if (!following_) {
    return 0;  // nothing is made before an IDR, so nothing needs renumbering
  }
  bool rewritten = false;
  if (type != kNalIdr && made_ > 0) {
    // Each made picture used one frame_num step and two POC lsb steps, so later slices shift by as
    // many, modulo the field's range: with a 4-bit frame_num and made_ = 2, frame_num 15 becomes
    // 1.
    frame_num = (frame_num + made_) & ((1u << sps->log2_max_frame_num) - 1);
    PutBits(&rbsp, frame_num_at, frame_num, sps->log2_max_frame_num);
    if (sps->poc_type == 0) {
      poc_lsb = (poc_lsb + 2 * made_) & ((1u << sps->log2_max_poc_lsb) - 1);
      PutBits(&rbsp, poc_at, poc_lsb, sps->log2_max_poc_lsb);
    }
    // The header byte is kept and the payload is escaped again, because renumbering can create new
    // zero runs.
    nal->resize(1);
    AppendEscaped(rbsp, nal);
    rewritten = true;
  }
  pps_id_ = static_cast<int>(pps_id);
  // Only reference pictures (nal_ref_idc nonzero) move frame_num on, so only they update
  // frame_num_.
  if (reference) frame_num_ = frame_num;
  poc_lsb_ = poc_lsb;
  poc_known_ = true;
  return rewritten ? 1 : 0;
}

void H264SkipPictures::Follow(std::vector<uint8_t>* access_unit) {
  const auto nals = SplitNals(*access_unit);
  std::vector<uint8_t> out;
  bool rewritten = false;
  out.reserve(access_unit->size() + 16);
  size_t copied = 0;  // bytes of access_unit already in out
  for (const auto& [begin, end] : nals) {
    if (end <= begin) continue;
    const int type = (*access_unit)[begin] & 0x1f;
    if (type == kNalSps || type == kNalPps) {
      std::vector<uint8_t> rbsp = Unescape(access_unit->data() + begin + 1, end - begin - 1);
      if (type == kNalSps)
        ReadSps(rbsp);
      else
        ReadPps(rbsp);
    } else if (type == kNalSlice || type == kNalIdr) {
      std::vector<uint8_t> nal(access_unit->begin() + begin, access_unit->begin() + end);
      const int followed = FollowSlice(&nal);
      // A slice that cannot be followed ends following until the next IDR, because its numbering
      // is no longer known.
      if (followed < 0) {
        following_ = false;
        made_ = 0;
      } else if (followed > 0) {
        // The bytes since the last rewritten unit, start code included, are copied unchanged ahead
        // of the new unit.
        out.insert(out.end(), access_unit->begin() + copied, access_unit->begin() + begin);
        out.insert(out.end(), nal.begin(), nal.end());
        copied = end;
        rewritten = true;
      }
    }
  }
  // When nothing was rewritten, the access unit is left as it was, without a copy.
  if (!rewritten) return;
  out.insert(out.end(), access_unit->begin() + copied, access_unit->end());
  access_unit->swap(out);
}

bool H264SkipPictures::CanMake() const {
  if (!following_ || !poc_known_) return false;
  return SpsOf(pps_[pps_id_]) != nullptr;
}

bool H264SkipPictures::Make(std::vector<uint8_t>* out) {
  if (!CanMake()) return false;
  const Pps& pps = pps_[pps_id_];
  const Sps& sps = *SpsOf(pps);
  // A made picture follows the last reference picture: its frame_num is one higher and its POC lsb
  // two higher (one frame).
  const uint32_t frame_num = (frame_num_ + 1) & ((1u << sps.log2_max_frame_num) - 1);
  const uint32_t poc_lsb =
      sps.poc_type == 0 ? (poc_lsb_ + 2) & ((1u << sps.log2_max_poc_lsb) - 1) : 0;
  BitWriter w;
  w.Ue(0);  // first_mb_in_slice
  w.Ue(kSliceTypeP);
  w.Ue(static_cast<uint32_t>(pps.id));
  w.Bits(frame_num, sps.log2_max_frame_num);
  if (sps.poc_type == 0) {
    w.Bits(poc_lsb, sps.log2_max_poc_lsb);
    if (pps.bottom_field_poc) w.Se(0);
  }
  w.Bits(0, 1);  // num_ref_idx_active_override_flag
  w.Bits(0, 1);  // ref_pic_list_modification_flag_l0
  w.Bits(0, 1);  // adaptive_ref_pic_marking_mode_flag: sliding window
  w.Se(0);       // slice_qp_delta
  if (pps.deblocking_control) w.Ue(1);  // no deblocking: nothing is coded anyway
  w.Ue(sps.mbs);                         // mb_skip_run: the whole picture
  w.Finish();
  out->assign({0, 0, 0, 1, 0x60 | kNalSlice});  // nal_ref_idc 3
  AppendEscaped(w.bytes(), out);
  // Recorded as the newest reference picture because it is sent with nal_ref_idc 3; made_ shifts
  // the encoder's following slices.
  frame_num_ = frame_num;
  poc_lsb_ = poc_lsb;
  ++made_;
  return true;
}

}  // namespace engine
