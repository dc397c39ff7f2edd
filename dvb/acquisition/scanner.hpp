// Internal part of the transponder scanner: hooks that follow a scan's progress.
#pragma once

#include <cstdint>

#include "platform/tune_params.h"

namespace chansweep {

// Each may be NULL. list: the modes that scan a list of transponders in turn know its length;
// transponder: one transponder's scan begins (its tuning record); range: a driver-walked range
// begins (start and end frequency); range_step: the driver reports a step, with the transponder
// it found there or none.
struct ScanProgressHooks {
  void (*list)(int count);
  void (*transponder)(const dvb_tune_params *params);
  void (*range)(uint32_t start, uint32_t end);
  void (*range_step)(int percent, const dvb_tune_params *found);
};

// The hooks in use; set_scan_progress_hooks(NULL) removes them.
const ScanProgressHooks &scan_progress_hooks();
void set_scan_progress_hooks(const ScanProgressHooks *hooks);

}  // namespace chansweep
