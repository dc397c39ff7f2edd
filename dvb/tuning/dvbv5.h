/* The dvbv5 format of channel and initial-scan files (sections "[NAME]" of "KEY = VALUE" lines, as
   the Linux DVB tools and Debian's dtv-scan-tables write them): its keys and the names of the
   tuning record's values in it. */
#ifndef CHANSWEEP_DVB_TUNING_DVBV5_H
#define CHANSWEEP_DVB_TUNING_DVBV5_H

#include <stdint.h>
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* The keys whose values are names; each maps to one field of the record. */
enum dvbv5_key {
  DVBV5_DELIVERY_SYSTEM = 0, /* delivery_system: "DVBT", "DVBT2", "DVBC/ANNEX_A", ... */
  DVBV5_MODULATION = 1,      /* modulation: "QPSK", "QAM/64", "PSK/8", "APSK/16", "VSB/8", ... */
  DVBV5_INNER_FEC = 2,       /* code_rate (cable, satellite): "NONE", "1/2", ..., "AUTO" */
  DVBV5_CODE_RATE_HP = 3,    /* code_rate_hp */
  DVBV5_CODE_RATE_LP = 4,    /* code_rate_lp */
  DVBV5_TRANSMISSION_MODE = 5, /* transmission_mode: "1K" to "32K", "AUTO" */
  DVBV5_GUARD_INTERVAL = 6,  /* guard_interval: "1/4" to "19/256", "AUTO" */
  DVBV5_HIERARCHY = 7,       /* hierarchy_information: "NONE", "1", "2", "4", "AUTO" */
  DVBV5_INVERSION = 8,       /* inversion: "OFF", "ON", "AUTO" */
  DVBV5_POLARIZATION = 9,    /* polarization: "HORIZONTAL", "VERTICAL" (record 0 and 1; "LEFT" and
                                "RIGHT" read as 0 and 1) */
  DVBV5_ROLLOFF = 10         /* rolloff: "35", "20", "25", "AUTO" */
};

/* The key's text ("DELIVERY_SYSTEM"), or NULL for an unknown key. */
CHANSWEEP_API const char *dvbv5_key_name(int key) CHANSWEEP_NOEXCEPT;
/* The name the format gives the record's value of the key's field, or NULL when it has none. */
CHANSWEEP_API const char *dvbv5_value_name(int key, int value) CHANSWEEP_NOEXCEPT;
/* 1 and *value set when name (exact, case-sensitive) is a name of the key's values, else 0. */
CHANSWEEP_API int dvbv5_value_from_name(int key, const char *name, int *value) CHANSWEEP_NOEXCEPT;
/* BANDWIDTH_HZ of the record's bandwidth (0 for BW_AUTO); 0 also for an unknown value. */
CHANSWEEP_API uint32_t dvbv5_bandwidth_hz(int bandwidth) CHANSWEEP_NOEXCEPT;
/* 1 and *bandwidth set for a BANDWIDTH_HZ the record can hold (0 is BW_AUTO), else 0. */
CHANSWEEP_API int dvbv5_bandwidth_from_hz(uint32_t hz, int *bandwidth) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
