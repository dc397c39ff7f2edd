// Internal part of the log: lines whose message starts with a fixed prefix.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace chansweep {

// Writes one log line whose message is prefix (prefix_length bytes, no conversions) followed by
// the formatted message; log_vprint is this with an empty prefix.
void log_vprint_after(const char *prefix, size_t prefix_length, const char *format, va_list args) noexcept;

}  // namespace chansweep
