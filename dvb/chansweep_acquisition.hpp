// Internal parts of the SI acquisition shared by its demultiplexer code and tests.
#pragma once

#include <cstdint>

namespace chansweep {

// Filter slots of one demultiplexer run.
inline constexpr int kPidSlots = 100;

// Test hook: sees every buffer of sections before the SI parser does (NULL removes it).
void set_acquisition_intake_hook(void (*hook)(const uint8_t *buffer, uint32_t size));
void acquisition_intake_hook(const uint8_t *buffer, uint32_t size);

}  // namespace chansweep
