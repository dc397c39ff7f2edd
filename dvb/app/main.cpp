// The chansweep executable: standard error is block-buffered when it is not a terminal (a scan
// of a recording writes millions of trace lines), and flushed on exit and on abort.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "dvb/scan/command_line.h"

namespace {

char stderr_buffer[1 << 16];

void flush_and_abort(int signal_number) {
  fflush(stderr);
  fflush(stdout);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

int main(int argc, char **argv) {
  if (!isatty(STDERR_FILENO)) setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  std::signal(SIGABRT, flush_and_abort);
  return dvb_scan_command_line(argc, argv);
}
