// chansweep-export: runs the scan that chansweep's arguments describe through libchansweep and
// writes the EPG and channel lists other programs read (XMLTV, dvbv5, VDR, M3U, JSON).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dvb/results/results.h"
#include "export/progress.hpp"
#include "export/writers.hpp"
#include "util/log.h"

namespace {

using namespace chansweep_export;

const char kProgram[] = "chansweep-export";
const char kVersion[] = "chansweep-export 1.0.0";

const char kUsage[] =
    "Usage: chansweep-export [OPTIONS] -- CHANSWEEP-ARGUMENTS...\n"
    "Runs the scan that chansweep's arguments describe and writes the files the options ask for.\n"
    "\n"
    "  --xmltv FILE        the EPG in XMLTV\n"
    "  --dvbv5 FILE        the channel list in the dvbv5 tools' format\n"
    "  --vdr FILE          the channel list as VDR's channels.conf\n"
    "  --m3u FILE          the channel list as extended M3U with channel URLs\n"
    "  --json FILE         transponders, services and EPG in JSON\n"
    "  --vdr-source SOURCE the VDR source of satellite lines whose list names no position (S19.2E)\n"
    "  --log FILE          write the scan's log to FILE\n"
    "  -v, --verbose       write the scan's log to standard error\n"
    "  -q, --quiet         no progress line and no summary\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "FILE - is standard output. Exit status: 0 when every requested file was written whole, 1 after a\n"
    "failure, 2 after a usage error. See chansweep-export(1).\n";

// One kind of output. The name is shown in messages and also selects the writer in write_format;
// an empty path means the output was not asked for.
struct Format {
  const char *option;
  const char *name;
  std::string path;
};

// Files are written in the order of this table, whatever the order of the options on the command
// line.
struct Options {
  std::vector<Format> formats = {{"--xmltv", "XMLTV", ""},
                                 {"--dvbv5", "dvbv5", ""},
                                 {"--vdr", "VDR", ""},
                                 {"--m3u", "M3U", ""},
                                 {"--json", "JSON", ""}};
  VdrOptions vdr;
  std::string log_path;
  bool verbose = false;
  bool quiet = false;
  // Points into argv, so the strings need no copy; they live as long as the program.
  std::vector<const char *> scan;
};

// Returns the exit status for usage errors, so a caller can report and return in one statement.
int usage_error(const std::string &message) {
  fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
  return 2;
}

// A VDR source: S, degrees, an optional tenth, E or W (S19.2E, S30W).
bool valid_source(const std::string &text) {
  // Parsing starts after the S. For S19.2E, i moves from 1 to 3 over the degrees and to 5 past the
  // tenth; 5 + 1 equals the length 6, so E is the last character.
  size_t i = 1;
  if (text.size() < 3 || text[0] != 'S') return false;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
  // At least one and at most three digits must stand before the point, so S.5E is refused.
  if (i == digits || i - digits > 3) return false;
  if (i < text.size() && text[i] == '.') {
    // Exactly one digit may follow the point: S19.25E fails at the return, where i + 1 is 6 but
    // the length is 7.
    if (++i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    i++;
  }
  return i + 1 == text.size() && (text[i] == 'E' || text[i] == 'W');
}

// Reads the options; returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, Options &options) {
  // Declared outside the loop because the scan's arguments are collected from where it stops: just
  // after "--", or at argc when there is none.
  int i = 1;
  for (; i < argc; i++) {
    const std::string arg = argv[i];
    // What follows belongs to chansweep and is passed on unread, so a -v or -h there is not taken
    // as an option of this program.
    if (arg == "--") {
      i++;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      puts(kVersion);
      return 0;
    }
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    // Options that take a value share the code below: value points to the string to fill and stays
    // null when no option matches. A repeated option replaces the earlier value.
    std::string *value = nullptr;
    for (Format &format : options.formats) {
      if (arg == format.option) value = &format.path;
    }
    if (arg == "--log") value = &options.log_path;
    if (arg == "--vdr-source") value = &options.vdr.source;
    if (value == nullptr) return usage_error("unknown option '" + arg + "'");
    // An empty value is refused because an empty string means "not given" in the checks that
    // follow. A leading dash is accepted, since "-" names standard output.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage_error("option '" + arg + "' needs a value");
    *value = argv[++i];
  }
  for (; i < argc; i++) options.scan.push_back(argv[i]);
  // Checked after the loop, so the result does not depend on the order of the options.
  if (!options.vdr.source.empty() && !valid_source(options.vdr.source)) {
    return usage_error("'" + options.vdr.source + "' is not a satellite source (S19.2E, S30.0W)");
  }
  bool any = false;
  for (const Format &format : options.formats) any = any || !format.path.empty();
  if (!any) return usage_error("nothing to write: give at least one of --xmltv, --dvbv5, --vdr, --m3u, --json");
  if (options.scan.empty()) return usage_error("no chansweep arguments after '--'");
  if (options.verbose && !options.log_path.empty()) return usage_error("--log and --verbose both name where the log goes");
  return -1;
}

void discard(void *, const char *, size_t) {}

// The context is the FILE passed to log_set_sink, which must stay open for as long as this sink is
// installed.
void to_file(void *context, const char *text, size_t length) { fwrite(text, 1, length, static_cast<FILE *>(context)); }

// Writes text to path ("-": standard output); the reason on failure, else empty.
std::string save(const std::string &path, const std::string &text) {
  // Flushed here so that a write error shows up now and reaches the exit status. Standard output
  // is not closed, because another format may also go to it.
  if (path == "-") {
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) return strerror(errno);
    return "";
  }
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return strerror(errno);
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // Kept because fclose may change errno.
  const int saved_errno = errno;
  // The call to fclose comes first in the condition, so the file is closed even after a short
  // write. It also flushes buffered text, so an error such as a full disk may appear only here.
  if (fclose(file) != 0 || !written) return strerror(written ? errno : saved_errno);
  return "";
}

// The names must match those in the table of Options. JSON is the fallback, so a new format needs
// its own line above the last return.
Output write_format(const std::string &name, const dvb_result_list &list, const Options &options) {
  if (name == "XMLTV") return write_xmltv(list);
  if (name == "dvbv5") return write_dvbv5(list);
  if (name == "VDR") return write_vdr(list, options.vdr);
  if (name == "M3U") return write_m3u(list);
  return write_json(list);
}

std::string plural(int count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  const int parsed = parse_options(argc, argv, options);
  // 0 after help or version, 2 after a usage error; only -1 goes on to the scan.
  if (parsed >= 0) return parsed;

  FILE *log = nullptr;
  if (!options.log_path.empty()) {
    // Opened before the scan, so a path that cannot be written ends the run at once and not after
    // a long scan.
    log = fopen(options.log_path.c_str(), "w");
    if (log == nullptr) {
      fprintf(stderr, "%s: cannot write the log to %s: %s\n", kProgram, options.log_path.c_str(), strerror(errno));
      return 1;
    }
    log_set_sink(to_file, log);
  } else if (options.verbose) {
    log_set_sink(to_file, stderr);
  } else {
    log_set_sink(discard, nullptr);
  }

  // A progress line only where a person watches it, and not among log lines.
  Progress progress(!options.quiet && !options.verbose && isatty(STDERR_FILENO) == 1, stderr);
  dvb_result_list *list = nullptr;
  char *error = nullptr;
  const int status = dvb_results_scan(static_cast<int>(options.scan.size()), options.scan.data(), DVB_RESULTS_LIVE_EPG,
                                      Progress::report, &progress, &list, &error);
  // Clears the progress line before anything else goes to standard error, so the messages below
  // start on an empty line.
  progress.finish();
  if (status != DVB_RESULTS_DONE) {
    fprintf(stderr, "%s: %s\n", kProgram, error != nullptr ? error : "the scan failed");
    // The hint is given only for a failed scan whose log was discarded; with --log or -v the user
    // already has the details.
    if (status == DVB_RESULTS_FAILED && options.log_path.empty() && !options.verbose) {
      fprintf(stderr, "%s: the details are in the scan's log (--log FILE or -v)\n", kProgram);
    }
    free(error);
    if (log != nullptr) fclose(log);
    return status == DVB_RESULTS_USAGE ? 2 : 1;
  }

  // Cleared by a refused format, a left-out service or a failed write. The loop still goes on to
  // the other formats, and the exit status becomes 1 at the end.
  bool whole = true;
  std::vector<std::string> wrote;
  for (const Format &format : options.formats) {
    if (format.path.empty()) continue;
    const Output output = write_format(format.name, *list, options);
    // A refused format never reaches save, so a file already at that path keeps its contents. With
    // services merely left out, the file is written without them.
    if (output.refused) {
      fprintf(stderr, "%s: %s not written: %s\n", kProgram, format.name, output.refusal.c_str());
      whole = false;
      continue;
    }
    for (const std::string &reason : output.left_out) {
      fprintf(stderr, "%s: %s: left out %s\n", kProgram, format.name, reason.c_str());
      whole = false;
    }
    const std::string why = save(format.path, output.text);
    if (!why.empty()) {
      fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, format.path.c_str(), why.c_str());
      whole = false;
      continue;
    }
    wrote.push_back(std::string(format.name) + " to " + format.path);
  }
  // Goes to standard error, so it does not mix with a list written to standard output.
  if (!options.quiet) {
    std::string summary = plural(list->service_count, "channel", "channels") + " on " +
                          plural(list->transponder_count, "transponder", "transponders") + ", " +
                          plural(list->event_count, "EPG event", "EPG events") + ", in " +
                          Progress::duration(progress.elapsed_us());
    fprintf(stderr, "%s: %s\n", kProgram, summary.c_str());
    if (!wrote.empty()) {
      std::string files;
      for (const std::string &w : wrote) files += (files.empty() ? "" : ", ") + w;
      fprintf(stderr, "%s: wrote %s\n", kProgram, files.c_str());
    }
  }
  dvb_result_list_free(list);
  // The sink is removed before the log is closed, so that no later message is written to a closed
  // FILE.
  log_set_sink(nullptr, nullptr);
  if (log != nullptr && fclose(log) != 0) {
    fprintf(stderr, "%s: cannot write the log to %s: %s\n", kProgram, options.log_path.c_str(), strerror(errno));
    whole = false;
  }
  return whole ? 0 : 1;
}
