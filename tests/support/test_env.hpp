// Test environment: a fresh CHANSWEEP_ROOT per test process, files under it, and runs of the
// built chansweep executable.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace chansweep::test {

// Creates the root and sets CHANSWEEP_ROOT (the test runner does this once); removes it at the end.
void init_test_root();
void remove_test_root();

// The temporary root directory of this test process (also in CHANSWEEP_ROOT).
const std::string &root_dir();
// A fixed absolute path ("/config/x") under the root.
std::string rooted(const std::string &fixed_path);
// Writes content to the fixed path under the root, creating directories.
void write_rooted_file(const std::string &fixed_path, const std::string &content);
// Writes content to any path, creating directories.
void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// A fresh empty directory under the root, for a test's own files.
std::string make_temp_dir(const std::string &name);

// The build directory (CHANSWEEP_TEST_BIN) and the source directory (CHANSWEEP_SOURCE_DIR).
std::string build_dir();
std::string source_dir();

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the built chansweep with the arguments, CHANSWEEP_ROOT set to the test root, and the
// extra environment entries ("NAME=value"); standard input is empty.
RunResult run_chansweep(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
// How run_chansweep_with runs it besides that.
struct RunOptions {
  std::vector<std::string> env{};
  // Standard output a pipe that nobody reads, with SIGPIPE ignored: every write to it fails.
  bool stdout_to_closed_pipe = false;
  // Called with the process id once it runs (for example to signal it); the run is awaited after.
  std::function<void(pid_t)> while_running{};
};
RunResult run_chansweep_with(const std::vector<std::string> &args, const RunOptions &options);
// Runs a program of this build the same way. In a cross build it runs through the build's
// emulator (qemu-user), since the host may not start foreign executables by itself.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {});

// Runs a program of the machine (a tool from its packages, found on PATH), never through the
// emulator.
RunResult run_host_program(const std::string &program, const std::vector<std::string> &args);

// The emulator command of a cross build, as words (empty in a native build).
std::vector<std::string> emulator_command();

// A FIFO at path (made here) that a thread writes to without end, as a device like /dev/zero
// would be read, until its reader closes it; SIGPIPE is ignored meanwhile. The destructor waits
// for the writer, so the reader must have opened and closed the FIFO by then.
class EndlessFifo {
 public:
  explicit EndlessFifo(const std::string &path, char byte = '\0');
  ~EndlessFifo();
  EndlessFifo(const EndlessFifo &) = delete;
  EndlessFifo &operator=(const EndlessFifo &) = delete;

 private:
  void (*previous_handler_)(int);
  std::thread writer_;
};

// Splits text into lines (without their newlines).
std::vector<std::string> lines_of(const std::string &text);
// Captured standard error as lines, with the "[pid] [uptime] [time] " head of log lines removed
// (direct writes stay as they are).
std::vector<std::string> log_messages(const std::string &captured);
// How often line occurs among lines; whether it does; the lines that begin with prefix.
int count_of(const std::vector<std::string> &lines, const std::string &line);
bool has_line(const std::vector<std::string> &lines, const std::string &line);
std::vector<std::string> lines_starting(const std::vector<std::string> &lines, const std::string &prefix);

}  // namespace chansweep::test
