// tsgen's stream: the tables of a description, repeated at their rates and paced by filler.
#pragma once

#include <string>
#include <vector>

#include "tools/tsgen_description.hpp"

namespace chansweep::tsgen {

// The sections of one table (all its sub-tables) on their PID, sent together at each repetition.
struct TableSections {
  std::string table;  // the name used by "repeat"
  unsigned pid = 0;
  std::vector<Bytes> sections;
};

// Every table whose content does not depend on the stream time (all but TDT and STT), in
// sending order. Throws DescriptionError for a description that cannot be sent (PID clashes,
// tables too large).
std::vector<TableSections> build_tables(const Description &d);

// The whole transport stream. Without a bit rate the tables follow each other at their due
// times with nothing between them; with one, filler packets on the filler PID (with a PCR about
// every 30 ms) make up the rest of every second.
Bytes generate_stream(const Description &d);

}  // namespace chansweep::tsgen
