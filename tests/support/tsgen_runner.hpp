// Runs the built tsgen on a description written under the test root and reads back its stream.
#pragma once

#include <string>

#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"

namespace chansweep::test {

struct Generated {
  RunResult run;
  Bytes stream;
  bool written = false;  // the output file exists
};

// Writes the description to a fresh directory, runs tsgen on it and reads the stream it wrote.
Generated run_tsgen(const std::string &description);

}  // namespace chansweep::test
