// Internal parts of the SI acquisition shared by its demultiplexer code and tests.
#pragma once

#include <cstdint>

#include "dvb/acquisition/acquisition.h"
#include "platform/media_sdk.h"

namespace chansweep {

// Filter slots of one demultiplexer run.
inline constexpr int kPidSlots = 100;

// The acquisition's trace of a failed SDK call: "dvb_ts_si_parser: Error NUMBER: STATUS".
void log_sdk_error(int number, RMstatus status);
// Sets an SDK property from size bytes at value, or from one 32-bit value.
RMstatus set_property(DvbTsSiParser *acq, uint32_t module, uint32_t property, const void *value, uint32_t size);
RMstatus set_u32(DvbTsSiParser *acq, uint32_t module, uint32_t property, uint32_t value);

// Reconfigures output 0 to deliver the raw packets of its PIDs (recorder mode); logs the number
// of a failing step and returns its SDK status, else that of preparing its pool.
int demux_output_to_packets(DvbTsSiParser *acq);

// Test hook: sees every buffer of sections, with the output it came from, before the SI parser
// does (NULL removes it).
using AcquisitionIntakeHook = void (*)(int output, const uint8_t *buffer, uint32_t size);
void set_acquisition_intake_hook(AcquisitionIntakeHook hook);

// Test hook: sees the SI parser of every run as soon as start has created it (NULL removes it).
using AcquisitionParserHook = void (*)(dvb_si_parser *parser);
void set_acquisition_parser_hook(AcquisitionParserHook hook);

// Sees every step of a run before it is taken, and every finished run's SI parser (its
// identifiers and flags) just before the parser is freed, with the number of channels the run
// kept (NULL removes them).
using AcquisitionStepHook = void (*)(const DvbTsSiParser *acq);
void set_acquisition_step_hook(AcquisitionStepHook hook);
using AcquisitionFinishHook = void (*)(const DvbTsSiParser *acq, const dvb_si_parser *parser, int kept);
void set_acquisition_finish_hook(AcquisitionFinishHook hook);

}  // namespace chansweep
