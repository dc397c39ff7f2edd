// The chansweep executable.
#include "dvb/chansweep_entry.hpp"

// Returns run_entry's result as the exit status, 2 for now.
int main(int argc, char **argv) { return chansweep::run_entry(argc, argv, chansweep::default_entry_functions()); }
