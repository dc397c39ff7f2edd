// Property dispatch of the media SDK stand-in: what the numbers of RUASetProperty, RUAGetProperty
// and RUAExchangeProperty do on the enumerator, the demultiplexer tasks and their outputs.
#pragma once

#include <cstdint>

#include "emulated/media_sdk/memory.hpp"
#include "emulated/media_sdk/task.hpp"
#include "platform/media_sdk.h"

namespace chansweep::media_sdk {

// The three property calls on an instance's DRAM and demultiplexer. A value pointer may be NULL
// only where its size is 0. Results as platform/media_sdk.h says.
RMstatus set_property(Dram &dram, Demux &demux, uint32_t module_id, uint32_t property, const void *value,
                      uint32_t size);
RMstatus get_property(Demux &demux, uint32_t module_id, uint32_t property, void *value, uint32_t size);
RMstatus exchange_property(uint32_t module_id, uint32_t property, const void *in, uint32_t in_size, void *out,
                           uint32_t out_size);

}  // namespace chansweep::media_sdk
