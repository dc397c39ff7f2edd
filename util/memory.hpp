// Heap helpers of the whole program. Running out of memory ends the process: the C interface
// promises its callers records and texts, never NULL, so there is nothing sensible to hand back.
#pragma once

#include <cstdlib>
#include <memory>

namespace chansweep {

// Ends the process when p is NULL; returns p.
template <typename T>
T *require_memory(T *p) {
  if (p == nullptr) abort();
  return p;
}

// A malloc'd copy of text.
char *copy_text(const char *text);

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
// A malloc'd block or text held until it is handed on.
template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;
using HeapText = HeapPtr<char>;

}  // namespace chansweep
