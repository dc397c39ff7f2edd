// The progress line of chansweep-export: one line on a terminal, redrawn in place as the scan
// goes (transponders done of the total, the range's frequency, bytes of a file, channels, time).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dvb/results/results.h"

namespace chansweep_export {

class Progress {
 public:
  // Draws on out only when shown; otherwise only keeps the time.
  Progress(bool shown, FILE *out) : shown_(shown), out_(out) {}

  // The library's progress function; context is a Progress.
  static void report(void *context, const dvb_result_progress *progress);
  // Clears the line, so that what follows starts at the left margin.
  void finish();
  int64_t elapsed_us() const { return last_.elapsed_us; }

  // The line for a state, without redraw codes.
  static std::string line(const dvb_result_progress &progress);
  // A duration as "M:SS" (or "H:MM:SS").
  static std::string duration(int64_t microseconds);

 private:
  void draw(const dvb_result_progress &progress);

  bool shown_;
  FILE *out_;
  dvb_result_progress last_{};
  std::string drawn_;
  int64_t drawn_at_ms_ = -1;
};

}  // namespace chansweep_export
