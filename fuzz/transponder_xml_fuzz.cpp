// Fuzz target for transponder lists from satellite-list XML: any text; every record of a list is
// linked both ways and holds only values the reader can produce.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dvb/tuning/transponder_holder.h"

namespace {

bool is_record_code_rate(int value) {
  switch (value) {
    case DVB_FEC_1_2: case DVB_FEC_2_3: case DVB_FEC_3_4: case DVB_FEC_4_5: case DVB_FEC_5_6: case DVB_FEC_6_7:
    case DVB_FEC_7_8: case DVB_FEC_8_9: case DVB_FEC_3_5: case DVB_FEC_9_10: case DVB_FEC_AUTO:
      return true;
    default:
      return false;
  }
}

void check(const dvb_tune_params &p) {
  if (p.frequency < 1000 || p.symbol_rate < 1000 || p.polarization > 1) abort();
  if (p.delivery_system != DVB_SYS_DVBS && p.delivery_system != DVB_SYS_DVBS2) abort();
  if (p.modulation != DVB_QPSK && p.modulation != DVB_PSK_8 && p.modulation != DVB_APSK_16 && p.modulation != DVB_APSK_32) {
    abort();
  }
  if (!is_record_code_rate(p.code_rate)) abort();
  if (p.inversion != DVB_INVERSION_AUTO || p.rolloff != DVB_ROLLOFF_AUTO) abort();
  if (p.lnb.name != nullptr || p.sat != 0 || p.service_id != 0 || p.bandwidth != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Every XML problem is written to standard error; libFuzzer keeps its own copy of the original
  // stream and the sanitizers write to the descriptor, so both still report.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  dvb_transponder_holder *head = parse_dvb_transponder_xml_string(text.c_str());
  const dvb_transponder_holder *prev = nullptr;
  for (dvb_transponder_holder *h = head; h != nullptr;) {
    if (h->prev != prev) abort();
    check(h->params);
    prev = h;
    dvb_transponder_holder *next = h->next;
    dvb_transponder_holder_free(h);
    h = next;
  }
  return 0;
}
