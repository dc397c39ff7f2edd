// libFuzzer target: properties text, built and written back, never read outside its terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  properties *set = properties_create_with_index();
  properties_build_from_buffer(set, text.c_str());
  char *written = properties_save_to_buffer(set);
  properties *reread = properties_create_empty();
  properties_build_from_buffer(reread, written);
  if (properties_equal(set, reread) != 1) abort();  // the written form reads back to the same set
  free(written);
  properties_free(reread);
  properties_free(set);
  return 0;
}
