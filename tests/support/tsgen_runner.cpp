// Runs the built tsgen on a description written under the test root and reads back its stream.
#include "tests/support/tsgen_runner.hpp"

#include <filesystem>

namespace chansweep::test {

Generated run_tsgen(const std::string &description) {
  const std::string dir = make_temp_dir("tsgen");
  write_file(dir + "/in.tsd", description);
  std::filesystem::remove(dir + "/out.ts");  // a stream of an earlier run must not count
  Generated g;
  g.run = run_program(build_dir() + "/tsgen", {dir + "/in.tsd", dir + "/out.ts"});
  g.written = file_exists(dir + "/out.ts");
  if (g.written) {
    const std::string bytes = read_file(dir + "/out.ts");
    g.stream.assign(bytes.begin(), bytes.end());
  }
  return g;
}

}  // namespace chansweep::test
