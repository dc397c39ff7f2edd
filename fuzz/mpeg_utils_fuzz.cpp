// Fuzz target: the section checks of mpeg_utils on one transport packet and on whole sections.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dvb/si/mpeg_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The packet check reads a 188-byte packet: give it exactly that (zero padded), on the heap so
  // that a read past it is caught.
  auto packet = std::make_unique<uint8_t[]>(188);
  memset(packet.get(), 0, 188);
  memcpy(packet.get(), data, size < 188 ? size : 188);
  const uint8_t *section = mpeg_utils_verify_section(packet.get(), -1);
  if (section != nullptr) {
    const int available = static_cast<int>(packet.get() + 188 - section);
    if (mpeg_utils_get_section_length(section) + 3 > available) __builtin_trap();
  }
  mpeg_utils_verify_pmt(packet.get());

  // The whole-section check on exactly the given bytes.
  auto copy = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) memcpy(copy.get(), data, size);
  if (mpeg_utils_verify_extracted_section(copy.get(), -1, static_cast<int>(size)) == 1) {
    mpeg_utils_are_sections_equal(copy.get(), copy.get());
    if (mpeg_utils_calculate_crc_32(copy.get(), mpeg_utils_get_section_length(copy.get()) + 3) != 0) __builtin_trap();
  }
  return 0;
}
