// Internal part of the file helpers: the root prefix of every fixed path.
#pragma once

#include <cstddef>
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

}  // namespace chansweep
