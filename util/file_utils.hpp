// Internal part of the file helpers: the root prefix of every fixed path, bounded whole-file
// reads and the lines of a text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace chansweep {

// The fixed absolute path ("/config/...", "/fconfig/...", "/tmp/...", "/dev/...") under the
// directory named by CHANSWEEP_ROOT (unset or empty: the path itself). The one place that
// builds such paths.
std::string root_path(std::string_view fixed_path);

// Reads a whole file that the user named (opening it is the job: a pipe or a device is read
// too) into text, at most limit bytes. False, with why set to the system's reason or to "is a
// directory" or "is larger than N bytes", when it cannot be read whole.
bool read_named_file(const std::string &path, size_t limit, std::string &text, std::string &why);

// Reads a whole file at a fixed path (a configuration, cache or marker file that anyone who can
// write the folder may have planted) into text, at most limit bytes: opened without blocking and
// only when it is a regular file, so that a FIFO, a device or a link to one is refused at once.
// False, with why set to the system's reason, "is not a regular file" or "is larger than N
// bytes", when it cannot be read whole.
bool read_fixed_file(const std::string &path, size_t limit, std::string &text, std::string &why);

// Opens a file at a fixed path for writing the way a file in a shared folder must be opened:
// the system folder it lies in ("/tmp", "/config") is taken as it is, but no link is followed
// below it, neither a folder ("/tmp/pmt") nor the file itself, and only a regular file is
// written (a FIFO there neither blocks nor is written). exclusive: the file must be new;
// otherwise it is created or truncated. The descriptor, or -1 with why set ("is a link or not a
// folder", "is a link", "is not a regular file", or the system's reason; errno is EEXIST when
// an exclusive file exists).
int open_fixed_for_writing(std::string_view fixed_path, bool exclusive, std::string &why);

// Calls line for each line of text (numbered from 1, without its line end: "\n", or "\r\n")
// of at most limit bytes, and too_long (once, with its number) for each longer one.
void for_each_text_line(std::string_view text, size_t limit,
                        const std::function<void(int number, std::string_view line)> &line,
                        const std::function<void(int number)> &too_long);

}  // namespace chansweep
