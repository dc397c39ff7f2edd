// The bounded reader of section bytes: a pointer and a count on top of dvb_get_seg.
#pragma once

#include <cstdint>

#include "dvb/si/field_reader.h"

namespace chansweep {

// A view of bytes that hands them out front to back. Every take goes through dvb_get_seg, so a
// missing field is traced by name and the reader is left where it was. Readers never own bytes.
class SectionReader {
 public:
  SectionReader() = default;
  SectionReader(const uint8_t *data, int len) : cursor_(data), remaining_(len < 0 ? 0 : len) {}

  int remaining() const { return remaining_; }
  bool empty() const { return remaining_ == 0; }
  const uint8_t *data() const { return cursor_; }

  // The next n bytes, or nullptr (traced) when fewer remain.
  const uint8_t *take(int n, const char *what) { return dvb_get_seg(&cursor_, &remaining_, n, what); }

  // A child reader over the next len bytes, consumed from this one; false (traced) when they
  // are not all there.
  bool sub(int len, const char *what, SectionReader &child) {
    const uint8_t *p = take(len, what);
    if (p == nullptr) return false;
    child = SectionReader(p, len);
    return true;
  }

  // Skips n bytes without a trace when fewer remain (then everything is skipped); false then.
  bool skip(int n) {
    if (n < 0 || n > remaining_) {
      cursor_ += remaining_;
      remaining_ = 0;
      return false;
    }
    cursor_ += n;
    remaining_ -= n;
    return true;
  }

  // What remains but its last 4 bytes, the CRC_32 that ends a long-form section (nothing when
  // fewer remain): the loops of a section end there. This reader is left as it is.
  SectionReader before_crc() const { return SectionReader(cursor_, remaining_ >= 4 ? remaining_ - 4 : 0); }

  // Byte i of what remains; the caller has checked i < remaining().
  uint8_t peek(int i) const { return cursor_[i]; }

 private:
  const uint8_t *cursor_ = nullptr;
  int remaining_ = 0;
};

// Big-endian fields of bytes already handed out by a reader.
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be24(const uint8_t *p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The 12-bit length in the low bits of a 16-bit field.
inline int len12(const uint8_t *p) { return ((p[0] & 0x0F) << 8) | p[1]; }
// BCD byte as high nibble x 10 + low nibble, unchecked.
inline int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// The Modified Julian Date of a 16-bit date field. The field wraps after 2038-04-22 (MJD 65535);
// broadcasts carry no dates before 1970-01-01 (MJD 40587), so a value below that is a date of
// the next cycle, up to 2149-06-05.
inline int64_t mjd_of_field(uint16_t field) { return field < 40587 ? field + int64_t{65536} : field; }
// Seconds since 1970 UTC of a 5-byte UTC time field (16-bit MJD, BCD hours, minutes, seconds).
int64_t utc_time_field(const uint8_t *field);
// True for the all-ones value that marks a time as undefined.
inline bool utc_time_field_undefined(const uint8_t *field) {
  return field[0] == 0xFF && field[1] == 0xFF && field[2] == 0xFF && field[3] == 0xFF && field[4] == 0xFF;
}

}  // namespace chansweep
