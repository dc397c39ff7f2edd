// Heap helpers of the whole program.
#include "util/memory.hpp"

#include <cstring>

namespace chansweep {

char *copy_text(const char *text) { return require_memory(strdup(text)); }

}  // namespace chansweep
