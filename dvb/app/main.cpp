// The chansweep executable: standard error is block-buffered when it is not a terminal (a scan
// of a recording writes millions of trace lines), and flushed on exit and when a signal ends the
// process, so that the trace that would explain a hang or an abort is not lost with it.
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

#include "dvb/scan/command_line.h"

namespace {

char stderr_buffer[1 << 16];

// The process ends right after: flushing here is safe enough, since only this thread writes the
// streams and glibc's stream locks are recursive, so an interrupted write cannot deadlock it.
void flush_and_end(int signal_number) {
  fflush(stderr);
  fflush(stdout);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

int main(int argc, char **argv) {
  if (!isatty(STDERR_FILENO)) setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  for (int signal_number : {SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(signal_number, flush_and_end);
  return dvb_scan_command_line(argc, argv);
}
