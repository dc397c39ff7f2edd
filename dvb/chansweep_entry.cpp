// The entry point's argument decision (being built: for now only the usage text).
#include "dvb/chansweep_entry.hpp"

#include <cstdio>

namespace chansweep {

const EntryFunctions &default_entry_functions() {
  static const EntryFunctions functions{};
  return functions;
}

int run_entry(int, char **, const EntryFunctions &) {
  puts("Perform DVB-T/T2, DVB-C or DVB-S scanning; LOG scanned channels as URLs.");
  return 2;
}

}  // namespace chansweep
