// Linux DVB front-end requests made from the program's tuning record: the DTV properties of each
// delivery system (linux/dvb/frontend.h, DVB API 5), the LNB's supply voltage, 22 kHz tone and
// DiSEqC 1.0 committed-switch command for satellites, and the signal figures of DTV_STAT.
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tune_params.h"
#include "platform/tuner_driver.h"

namespace chansweep::linuxdvb {

// The delivery systems a front end receives (DTV_ENUM_DELSYS), as SYS_* values.
using SystemList = std::vector<uint32_t>;

// What a satellite front end sends to the LNB before it tunes.
struct LnbControl {
  bool high_band = false;
  fe_sec_voltage voltage = SEC_VOLTAGE_13;
  fe_sec_tone_mode tone = SEC_TONE_OFF;
  uint32_t intermediate_khz = 0;
  int switch_port = 0;  // DiSEqC 1.0 committed switch input 1 to 4; 0: no switch
  dvb_diseqc_master_cmd switch_command{};
};

struct TuneRequest {
  uint32_t system = SYS_UNDEFINED;
  uint32_t modulation = QAM_AUTO;  // the DTV_MODULATION sent
  std::vector<dtv_property> properties;  // DTV_DELIVERY_SYSTEM first, DTV_TUNE last
  bool satellite = false;
  LnbControl lnb;
};

// The request for a tuning record. False, with why set, when the record holds a value without a
// Linux DVB counterpart or names a delivery system that the front end does not receive (receives
// empty: not checked). A 6 MHz DVB-T record with an 8VSB or 16VSB modulation is ATSC, and so is a
// 6 MHz DVB-T record of automatic modulation on a front end that receives ATSC but not DVB-T.
bool make_tune_request(const dvb_tune_params &params, const SystemList &receives, TuneRequest *out,
                       std::string *why);

// The record's modulation for a DTV_MODULATION value; -1 when the record has none for it.
int record_modulation(uint32_t modulation);

// A delivery system's name as linux/dvb/frontend.h spells it ("DVBT", "DVBC_ANNEX_A"); the
// number for an unknown one. The names of a list, separated by spaces.
std::string system_name(uint32_t system);
std::string system_names(const SystemList &systems);

// The figures of DTV_STAT_SIGNAL_STRENGTH, DTV_STAT_CNR and DTV_STAT_POST_ERROR_BIT_COUNT (their
// first, global value): strength in dBm or, on a relative scale, percent; the carrier-to-noise
// ratio in dB or percent; the bit errors counted after the inner code; 0 where not available.
void signal_figures(const dtv_fe_stats &strength, const dtv_fe_stats &cnr, const dtv_fe_stats &bit_errors,
                    dvb_signal_info *out);

}  // namespace chansweep::linuxdvb
