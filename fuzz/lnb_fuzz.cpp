// Fuzz target for the LNB decoder: any text; an accepted LNB is a table kind or a non-zero
// oscillator frequency, and decoding its numbers written back gives the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvb/tuning/lnb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  lnb_params lnb;
  int result = lnb_decode(text.c_str(), &lnb);
  if (result == -1) return 0;
  if (result != 1) abort();
  if (lnb.name != nullptr) {
    bool from_table = false;
    for (int i = 0; lnb_get_by_ndx(i) != nullptr; i++) {
      const lnb_params *kind = lnb_get_by_ndx(i);
      if (kind->name == lnb.name && kind->description == lnb.description && kind->low_lo == lnb.low_lo &&
          kind->high_lo == lnb.high_lo && kind->switch_freq == lnb.switch_freq) {
        from_table = true;
      }
    }
    if (!from_table) abort();
    return 0;
  }
  if (lnb.low_lo == 0 || lnb.description != nullptr) abort();
  char numbers[48];
  snprintf(numbers, sizeof numbers, "%u,%u,%u", lnb.low_lo, lnb.high_lo, lnb.switch_freq);
  lnb_params again;
  if (lnb_decode(numbers, &again) != 1) abort();
  if (again.low_lo != lnb.low_lo || again.high_lo != lnb.high_lo || again.switch_freq != lnb.switch_freq) abort();
  return 0;
}
