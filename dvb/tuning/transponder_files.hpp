// Transponder files that users name on the command line, read by their content: the dvbv5 format
// of channel and initial-scan files, and the legacy one-line format of regional parameter-line
// files. Satellite lists in XML are read by the XML reader of transponder_holder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tune_params.h"

namespace chansweep {

// What the transponders are for: the parameter-line form scans terrestrial, cable and ATSC
// transponders, the satellite-list form satellite ones (with the LNB it is given).
enum class TransponderUse { kTerrestrialAndCable, kSatellite };

// Lines or sections that named a transponder of the use, and those that did not (blank lines
// and comments are neither).
struct TransponderCounts {
  int read = 0;
  int refused = 0;
};

// Receives each transponder in file order, as a zero-filled record with the file's values.
using TransponderSink = std::function<void(dvb_tune_params &)>;

// The bound of a file and of one of its lines; a longer line is refused whole. Real lists take
// kilobytes; at 4 MiB the text and the transponders it can name stay within a few times that.
inline constexpr size_t kTransponderFileLimit = 4u << 20;
inline constexpr size_t kTransponderLineLimit = 1024;

// True when the text is in the dvbv5 format: its first line that is not blank or a comment opens
// a section ("[NAME]").
bool is_dvbv5_text(std::string_view text);

// Reads the transponders of a text in the dvbv5 or the legacy line format (by content), handing
// those of the use to found as they are read and logging every line or section refused.
TransponderCounts read_transponder_text(std::string_view text, TransponderUse use, const TransponderSink &found);

// The dvbv5 reader and the legacy line reader on their own.
TransponderCounts read_dvbv5_text(std::string_view text, TransponderUse use, const TransponderSink &found);
TransponderCounts read_param_line_text(std::string_view text, TransponderUse use, const TransponderSink &found);

// The J.83 annex B symbol rate of a modulation (64-QAM and 256-QAM), 0 for any other.
uint32_t j83b_symbol_rate(int modulation);

}  // namespace chansweep
