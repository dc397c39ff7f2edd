// Tuning records as a parameter-line scan or a transponder list makes them, for comparing with
// what a scan reports and for driving front ends.
#pragma once

#include <cstdint>

#include "dvb/tuning/lnb.h"
#include "dvb/tuning/transponder_holder.h"

namespace chansweep::test {

// A terrestrial line's record: the eight fields, INVERSION_AUTO, everything else 0.
inline dvb_tune_params terrestrial_record(int system, uint32_t frequency, int bandwidth, int code_rate_hp,
                                          int code_rate_lp, int modulation, int transmission_mode, int guard_interval,
                                          int hierarchy) {
  dvb_tune_params p{};
  p.delivery_system = system;
  p.frequency = frequency;
  p.bandwidth = bandwidth;
  p.code_rate_hp = code_rate_hp;
  p.code_rate_lp = code_rate_lp;
  p.modulation = modulation;
  p.transmission_mode = transmission_mode;
  p.guard_interval = guard_interval;
  p.hierarchy_information = hierarchy;
  p.inversion = DVB_INVERSION_AUTO;
  return p;
}

// A cable line's record: DVB-C in 8 MHz, the four fields and the inversion.
inline dvb_tune_params cable_record(uint32_t frequency, uint32_t symbol_rate, int code_rate, int modulation,
                                    int inversion = DVB_INVERSION_AUTO) {
  dvb_tune_params p{};
  p.delivery_system = DVB_SYS_DVBC_ANNEX_A;
  p.frequency = frequency;
  p.symbol_rate = symbol_rate;
  p.code_rate = code_rate;
  p.modulation = modulation;
  p.bandwidth = DVB_BW_8;
  p.inversion = inversion;
  return p;
}

// A satellite transponder's record through an LNB kind ("UNIVERSAL"): 27.5 MBd at code rate 3/4,
// roll-off 0.35, INVERSION_AUTO, voltage by polarisation and tone by band, no switch.
inline dvb_tune_params satellite_record(int system, uint32_t frequency_khz, uint32_t polarization, const char *lnb,
                                        int modulation) {
  dvb_tune_params p{};
  p.delivery_system = system;
  p.frequency = frequency_khz;
  p.polarization = polarization;
  p.modulation = modulation;
  p.symbol_rate = 27500000;
  p.code_rate = DVB_FEC_3_4;
  p.inversion = DVB_INVERSION_AUTO;
  p.rolloff = DVB_ROLLOFF_35;
  p.voltage_mode = DVB_VOLTAGE_MODE_POL;
  p.tone_mode = DVB_TONE_MODE_BAND;
  lnb_decode(lnb, &p.lnb);
  return p;
}

}  // namespace chansweep::test
