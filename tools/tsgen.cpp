// tsgen: writes a transport stream from a stream description (tools/README.md).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/tsgen_description.hpp"
#include "tools/tsgen_stream.hpp"

// Reads a description file whole, has it parsed and turned into stream bytes in memory, and writes
// those to the output file. Wrong usage exits with 2, any reported failure with 1.
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tsgen DESCRIPTION OUTPUT.ts\n");
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "tsgen: cannot read %s\n", input.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  chansweep::test::Bytes stream;
  try {
    stream = chansweep::tsgen::generate_stream(chansweep::tsgen::parse_description(text.str()));
  } catch (const chansweep::tsgen::DescriptionError &e) {
    // Some errors carry no line number; they are printed without one.
    if (e.line() > 0) {
      fprintf(stderr, "tsgen: %s:%d: %s\n", input.c_str(), e.line(), e.what());
    } else {
      fprintf(stderr, "tsgen: %s: %s\n", input.c_str(), e.what());
    }
    return 1;
  } catch (const std::exception &e) {
    fprintf(stderr, "tsgen: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  // Opened only once the stream exists, so a faulty description leaves an earlier output file
  // untouched.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
  // Closing flushes the buffer, so the check below also sees late write errors.
  out.close();
  if (!out) {
    fprintf(stderr, "tsgen: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
