// Transponder holders: nodes of doubly linked lists of tuning records.
#include "dvb/dvb_transponder_holder.h"

#include <cstdlib>

extern "C" {

dvb_transponder_holder *dvb_transponder_holder_create(void) noexcept {
  auto *holder = static_cast<dvb_transponder_holder *>(calloc(1, sizeof(dvb_transponder_holder)));
  if (holder == nullptr) abort();
  return holder;
}

void dvb_transponder_holder_free(dvb_transponder_holder *holder) noexcept { free(holder); }

}  // extern "C"
