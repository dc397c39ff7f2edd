// Internal part of the file helpers: the root prefix of every fixed path.
#pragma once

#include <string>
#include <string_view>

namespace chansweep {

// The fixed absolute path ("/config/...", "/fconfig/...", "/tmp/...", "/dev/...") under the
// directory named by CHANSWEEP_ROOT (unset or empty: the path itself). The one place that
// builds such paths.
std::string root_path(std::string_view fixed_path);

}  // namespace chansweep
