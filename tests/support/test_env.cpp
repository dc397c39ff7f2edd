// Test environment: temporary roots, files, and runs of built programs with captured output.
#include "tests/support/test_env.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace chansweep::test {
namespace {

// Creates a private directory tree for one test process, runs programs against it with their
// output captured in files, and cuts that output into lines for checks. The root path kept here is
// the shared state: init_test_root fills it, and rooted, make_temp_dir and run_command build their
// paths on it, so it must be set before they are used. The run_ functions assemble a command line
// and hand it to run_command, which forks, waits and returns a RunResult.
std::string &root_storage() {
  static std::string root;
  return root;
}

// A child that exits before creating its output file counts as one that printed nothing.
std::string slurp_fd_file(const std::string &path) { return file_exists(path) ? read_file(path) : std::string(); }

}  // namespace

void init_test_root() {
  const char *base = getenv("TEST_TMPDIR");
  // An empty TEST_TMPDIR counts as unset; the fallback lies under the current directory.
  std::string dir = (base != nullptr && base[0] != '\0') ? base : (fs::current_path() / "test-tmp").string();
  fs::create_directories(dir);
  // Temporary files of the tests and of the programs they run stay in the build tree too.
  setenv("TMPDIR", dir.c_str(), 1);
  std::string pattern = dir + "/root-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_storage() = buffer.data();
  for (const char *sub : {"/tmp", "/config", "/fconfig", "/dev"}) fs::create_directories(root_storage() + sub);
  setenv("CHANSWEEP_ROOT", root_storage().c_str(), 1);
}

void remove_test_root() {
  std::error_code ignored;
  // The root is still empty when init_test_root was not run or threw before storing it. The
  // error_code overload keeps a failed removal from throwing during teardown.
  if (!root_storage().empty()) fs::remove_all(root_storage(), ignored);
}

const std::string &root_dir() { return root_storage(); }

// This is plain concatenation, so fixed_path must begin with a slash. Joining with fs::path's /
// operator would drop the root, because an absolute right-hand side replaces the left.
std::string rooted(const std::string &fixed_path) { return root_dir() + fixed_path; }

void write_file(const std::string &path, const std::string &content) {
  fs::path p(path);
  // A bare file name has no parent, so there is no directory to create.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_rooted_file(const std::string &fixed_path, const std::string &content) {
  write_file(rooted(fixed_path), content);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string &path) {
  // With an error_code, a path that can't be examined gives false instead of an exception.
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::string make_temp_dir(const std::string &name) {
  std::string dir = root_dir() + "/scratch/" + name;
  fs::create_directories(dir);
  return dir;
}

std::string build_dir() {
  const char *dir = getenv("CHANSWEEP_TEST_BIN");
  // The environment variable wins over the compiled-in directory whenever it is set, even to an
  // empty value.
  return dir != nullptr ? dir : CHANSWEEP_TEST_BUILD_DIR;
}

std::string source_dir() {
  const char *dir = getenv("CHANSWEEP_SOURCE_DIR");
  return dir != nullptr ? dir : CHANSWEEP_TEST_SOURCE_DIR;
}

std::vector<std::string> emulator_command() {
  std::vector<std::string> words;
  // The command is one string with semicolons between words: "qemu-arm;-L;/sysroot" gives three
  // words. Empty pieces are dropped, so they never become arguments.
  std::istringstream list(CHANSWEEP_TEST_EMULATOR);
  for (std::string word; std::getline(list, word, ';');) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

namespace {

// Runs command (its first word found on PATH when it has no slash) as run_program describes,
// with the options of run_chansweep_with.
RunResult run_command(const std::vector<std::string> &command, const RunOptions &options) {
  static int counter = 0;
  // The process id and a per-process counter give each run its own file names, so runs inside
  // while_running don't overwrite the outer run's output.
  std::string base = root_dir() + "/run-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string out_path = base + ".out";
  std::string err_path = base + ".err";
  std::string in_path = base + ".in";
  int unread[2] = {-1, -1};
  if (options.stdout_to_closed_pipe && pipe(unread) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // O_CREAT makes an empty file here, so the program meets end of file at its first read instead
    // of waiting on the terminal.
    int in = open(in_path.c_str(), O_RDONLY | O_CREAT, 0600);
    int out = options.stdout_to_closed_pipe ? unread[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stream flushing inherited from the test process, which
    // must happen only in the parent.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    if (options.stdout_to_closed_pipe) {
      close(unread[0]);
      signal(SIGPIPE, SIG_IGN);  // kept across exec: writes fail with EPIPE instead of ending the run
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Set before the extra entries, so an entry in options.env can still replace the root.
    setenv("CHANSWEEP_ROOT", root_dir().c_str(), 1);
    for (const std::string &entry : options.env) {
      // Only the first equals sign splits, so "A=b=c" sets A to "b=c"; an entry without one is
      // skipped.
      size_t eq = entry.find('=');
      if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; the caller then sees status 127, as from a shell that can't
    // find a command.
    _exit(127);
  }
  if (options.stdout_to_closed_pipe) {
    // The parent must drop its read end as well, since a write fails with EPIPE only once no
    // process holds a reader.
    close(unread[0]);
    close(unread[1]);
  }
  // Runs before waitpid, so the pid still belongs to this child and can be signalled even if it
  // has already exited.
  if (options.while_running) options.while_running(pid);
  int status = 0;
  // A signal handled in the test process can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  // A normal exit keeps its code; death by signal 9 gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp_fd_file(out_path);
  result.err = slurp_fd_file(err_path);
  std::error_code ignored;
  fs::remove(out_path, ignored);
  fs::remove(err_path, ignored);
  fs::remove(in_path, ignored);
  return result;
}

}  // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env) {
  // With an emulator the program becomes its argument; with no emulator words the program itself
  // is the first word and is executed directly.
  std::vector<std::string> command = emulator_command();
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, {env});
}

RunResult run_host_program(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> command{program};
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, {});
}

RunResult run_chansweep(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  return run_program(build_dir() + "/chansweep", args, env);
}

RunResult run_chansweep_with(const std::vector<std::string> &args, const RunOptions &options) {
  std::vector<std::string> command = emulator_command();
  command.push_back(build_dir() + "/chansweep");
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, options);
}

EndlessFifo::EndlessFifo(const std::string &path, char byte) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
  // Ignored before the thread starts, so that when the reader closes the FIFO, write returns an
  // error and ends the loop instead of the signal killing the test process.
  previous_handler_ = signal(SIGPIPE, SIG_IGN);
  writer_ = std::thread([path, byte] {
    // Opening for writing blocks until a reader opens the FIFO, which is why it happens in the
    // thread and not in the constructor.
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string chunk(65536, byte);
    while (fd >= 0 && write(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (fd >= 0) close(fd);
  });
}

EndlessFifo::~EndlessFifo() {
  // The join comes first because the writer may still hit the closed FIFO, and SIGPIPE has to stay
  // ignored until then.
  writer_.join();
  signal(SIGPIPE, previous_handler_);
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  // Blank lines inside the text are kept, but a final newline adds no empty line, and empty text
  // gives no lines.
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> log_messages(const std::string &captured) {
  std::vector<std::string> messages;
  for (const std::string &line : lines_of(captured)) {
    size_t at = 0;
    int fields = 0;
    // Each pass steps over one "[...] " group. "[7] [12] [10:00] ready" passes three and leaves
    // "ready"; "[7] ready" stops after one, and the line is then kept whole.
    while (fields < 3 && line.compare(at, 1, "[") == 0) {
      size_t close = line.find("] ", at);
      if (close == std::string::npos) break;
      at = close + 2;
      fields++;
    }
    messages.push_back(fields == 3 ? line.substr(at) : line);
  }
  return messages;
}

int count_of(const std::vector<std::string> &lines, const std::string &line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool has_line(const std::vector<std::string> &lines, const std::string &line) { return count_of(lines, line) > 0; }

std::vector<std::string> lines_starting(const std::vector<std::string> &lines, const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : lines) {
    // rfind with position 0 tries only the start of the line, so this is a prefix test without a
    // search through the rest.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace chansweep::test
