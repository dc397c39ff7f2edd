/* The tuning record of one transponder and service, shared by the scanner and the tuner drivers.
   Enumeration values follow the numbering of the Linux DVB frontend API. */
#ifndef CHANSWEEP_PLATFORM_TUNE_PARAMS_H
#define CHANSWEEP_PLATFORM_TUNE_PARAMS_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* An LNB: frequencies in kHz. name and description point into the table of kinds (not owned);
   both are NULL for an LNB given by numbers. */
typedef struct lnb_params {
  const char *name;
  const char *const *description; /* NULL-terminated lines */
  uint32_t low_lo;
  uint32_t high_lo;
  uint32_t switch_freq;
} lnb_params;

enum dvb_delivery_system {
  DVB_SYS_UNDEFINED = 0,
  DVB_SYS_DVBC_ANNEX_A = 1,
  DVB_SYS_DVBC_ANNEX_B = 2,
  DVB_SYS_DVBT = 3,
  DVB_SYS_DVBS = 5,
  DVB_SYS_DVBS2 = 6,
  DVB_SYS_ATSC = 11,
  DVB_SYS_DVBT2 = 16,
  DVB_SYS_DVBC_ANNEX_C = 18
};

enum dvb_modulation {
  DVB_QPSK = 0,
  DVB_QAM_16 = 1,
  DVB_QAM_32 = 2,
  DVB_QAM_64 = 3,
  DVB_QAM_128 = 4,
  DVB_QAM_256 = 5,
  DVB_QAM_AUTO = 6,
  DVB_VSB_8 = 7,
  DVB_VSB_16 = 8,
  DVB_PSK_8 = 9,
  DVB_APSK_16 = 10,
  DVB_APSK_32 = 11,
  DVB_DQPSK = 12
};

enum dvb_code_rate {
  DVB_FEC_NONE = 0,
  DVB_FEC_1_2 = 1,
  DVB_FEC_2_3 = 2,
  DVB_FEC_3_4 = 3,
  DVB_FEC_4_5 = 4,
  DVB_FEC_5_6 = 5,
  DVB_FEC_6_7 = 6,
  DVB_FEC_7_8 = 7,
  DVB_FEC_8_9 = 8,
  DVB_FEC_AUTO = 9,
  DVB_FEC_3_5 = 10,
  DVB_FEC_9_10 = 11
};

enum dvb_bandwidth {
  DVB_BW_8 = 0,
  DVB_BW_7 = 1,
  DVB_BW_6 = 2,
  DVB_BW_AUTO = 3,
  DVB_BW_5 = 4,
  DVB_BW_10 = 5,
  DVB_BW_1_712 = 6
};

enum dvb_inversion { DVB_INVERSION_OFF = 0, DVB_INVERSION_ON = 1, DVB_INVERSION_AUTO = 2 };

enum dvb_transmission_mode {
  DVB_TRANSMISSION_MODE_2K = 0,
  DVB_TRANSMISSION_MODE_8K = 1,
  DVB_TRANSMISSION_MODE_AUTO = 2,
  DVB_TRANSMISSION_MODE_4K = 3,
  DVB_TRANSMISSION_MODE_1K = 4,
  DVB_TRANSMISSION_MODE_16K = 5,
  DVB_TRANSMISSION_MODE_32K = 6
};

enum dvb_guard_interval {
  DVB_GUARD_INTERVAL_1_32 = 0,
  DVB_GUARD_INTERVAL_1_16 = 1,
  DVB_GUARD_INTERVAL_1_8 = 2,
  DVB_GUARD_INTERVAL_1_4 = 3,
  DVB_GUARD_INTERVAL_AUTO = 4,
  DVB_GUARD_INTERVAL_1_128 = 5,
  DVB_GUARD_INTERVAL_19_128 = 6,
  DVB_GUARD_INTERVAL_19_256 = 7
};

enum dvb_hierarchy {
  DVB_HIERARCHY_NONE = 0,
  DVB_HIERARCHY_1 = 1,
  DVB_HIERARCHY_2 = 2,
  DVB_HIERARCHY_4 = 3,
  DVB_HIERARCHY_AUTO = 4
};

enum dvb_rolloff { DVB_ROLLOFF_35 = 0, DVB_ROLLOFF_20 = 1, DVB_ROLLOFF_25 = 2, DVB_ROLLOFF_AUTO = 3 };

enum dvb_switch_pos { DVB_LNB_NONE = 0, DVB_LNB_1 = 1, DVB_LNB_2 = 2, DVB_LNB_3 = 3, DVB_LNB_4 = 4 };

enum dvb_voltage_mode { DVB_VOLTAGE_MODE_POL = 0, DVB_VOLTAGE_MODE_13V = 1, DVB_VOLTAGE_MODE_18V = 2 };

enum dvb_tone_mode { DVB_TONE_MODE_BAND = 0, DVB_TONE_MODE_ON = 1, DVB_TONE_MODE_OFF = 2 };

/* Tuning record; always zero-filled before a producer writes into it. Frequencies are Hz for
   terrestrial and cable, kHz for satellite. Field order and widths are shared with the drivers. */
typedef struct dvb_tune_params {
  int32_t service_id;
  uint32_t frequency;
  uint32_t symbol_rate;
  int32_t inversion;
  int32_t rolloff;
  int32_t code_rate;
  int32_t code_rate_hp;
  int32_t code_rate_lp;
  int32_t modulation;
  int32_t bandwidth;
  int32_t hierarchy_information;
  int32_t guard_interval;
  int32_t transmission_mode;
  uint32_t polarization;
  int32_t delivery_system;
  uint8_t plp_id;
  int32_t switch_pos;
  int32_t voltage_mode;
  int32_t tone_mode;
  int32_t sat;
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  lnb_params lnb;
} dvb_tune_params;

CHANSWEEP_END_DECLS

#endif
