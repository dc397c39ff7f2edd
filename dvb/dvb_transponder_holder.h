/* The tuning record of one transponder and service, and lists of transponder holders.
   Enumeration values follow the numbering of the Linux DVB frontend API. */
#ifndef CHANSWEEP_DVB_DVB_TRANSPONDER_HOLDER_H
#define CHANSWEEP_DVB_DVB_TRANSPONDER_HOLDER_H

#include <stdint.h>
#include "dvb/lnb.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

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
  DVB_TRANSMISSION_MODE_AUTO = 2
};

enum dvb_guard_interval {
  DVB_GUARD_INTERVAL_1_32 = 0,
  DVB_GUARD_INTERVAL_1_16 = 1,
  DVB_GUARD_INTERVAL_1_8 = 2,
  DVB_GUARD_INTERVAL_1_4 = 3,
  DVB_GUARD_INTERVAL_AUTO = 4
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

/* A node of a doubly linked list of tuning records, referred to by its head. */
typedef struct dvb_transponder_holder {
  struct dvb_transponder_holder *next;
  struct dvb_transponder_holder *prev;
  dvb_tune_params params;
} dvb_transponder_holder;

/* New holder: links NULL, record zero-filled. */
CHANSWEEP_API dvb_transponder_holder *dvb_transponder_holder_create(void) CHANSWEEP_NOEXCEPT;
/* Frees one holder; NULL is ignored. */
CHANSWEEP_API void dvb_transponder_holder_free(dvb_transponder_holder *holder) CHANSWEEP_NOEXCEPT;

/* Satellite-transponder vocabulary: the text forms of satellite transponder lists, LNB and switch
   settings, numbered apart from the record. Comparisons are exact and case-sensitive. _from_str
   gives -1 for unknown text (or NULL), except dvb_fec_from_str (0, auto) and dvb_rolloff_from_str
   (3); _to_str gives a static text, or NULL for an unknown value. */
/* 0 "0" "H", 1 "1" "V", 2 "2" "L", 3 "3" "R", 4 "4", 5 "5"; written as the digit. */
CHANSWEEP_API int dvb_transponder_pol_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_transponder_pol_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 auto, 1 1/2, 2 2/3, 3 3/4, 4 4/5, 5 5/6, 6 7/8, 7 8/9, 8 3/5, 9 9/10, 10 6/7; accepted as the
   fraction ("AUTO" for 0) or the digit code 0 1 2 3 8 4 5 6 7 9 10 (in value order), written as the
   digit code. */
CHANSWEEP_API int dvb_fec_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_fec_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "0" "0.35", 1 "1" "0.25", 2 "2" "0.20", 3 "3" and any other text; written as the digit. */
CHANSWEEP_API int dvb_rolloff_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_rolloff_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 8PSK "2" "8PSK", 1 QPSK "1" "QPSK"; written as "2" and "1". */
CHANSWEEP_API int dvb_mod_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_mod_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 DVB-S "0" "DVB-S" "S", 1 DVB-S2 "1" "DVB-S2" "S2"; written as the digit. */
CHANSWEEP_API int dvb_system_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_system_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "linear", 1 "circular". */
CHANSWEEP_API int dvb_lnb_pol_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_lnb_pol_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "universal", 1 "c_band", 2 "custom", 3 "circular". */
CHANSWEEP_API int dvb_lnb_kind_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_lnb_kind_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "none", 1 "tone_burst", 2 "diseqc10". */
CHANSWEEP_API int dvb_switch_kind_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_switch_kind_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "a", 1 "b". */
CHANSWEEP_API int dvb_switch_tone_burst_port_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_switch_tone_burst_port_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "aa", 1 "ab", 2 "ba", 3 "bb". */
CHANSWEEP_API int dvb_switch_diseqc10_port_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_switch_diseqc10_port_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "13v", 1 "18v", 2 "pol". */
CHANSWEEP_API int dvb_voltage_mode_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_voltage_mode_to_str(int value) CHANSWEEP_NOEXCEPT;
/* 0 "on", 1 "off", 2 "band". */
CHANSWEEP_API int dvb_tone_mode_from_str(const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *dvb_tone_mode_to_str(int value) CHANSWEEP_NOEXCEPT;

/* Transport-stream interface type of a tuner: 0 serial ("ssi", "serial"), 1 parallel ("spi",
   "parallel"), case ignored; default_value for NULL or unknown text. */
CHANSWEEP_API int dvb_ts_spi_type_from_string(const char *text, int default_value) CHANSWEEP_NOEXCEPT;
/* "serial" or "parallel"; NULL for any other value. */
CHANSWEEP_API const char *dvb_ts_spi_type_to_string(int value) CHANSWEEP_NOEXCEPT;

/* Satellite transponder lists from XML: every element carrying frequency, symbol_rate,
   polarization, fec_inner, system and modulation, in document order (the children of such an
   element are not searched). All or nothing: NULL when there is no transponder or the XML had any
   problem (reported on standard error). The caller owns the list and frees each holder. */
struct xmlp_context;
struct xml_element;
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_xml_file(const char *filename) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_xml_string(const char *text) CHANSWEEP_NOEXCEPT;
/* Collects below the context's root and finishes (frees) the context. */
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_xml(struct xmlp_context *context) CHANSWEEP_NOEXCEPT;
/* Appends the transponders at or below element to the list whose head *head is. */
CHANSWEEP_API void parse_transponders(struct xmlp_context *context, struct xml_element *element,
                                      dvb_transponder_holder **head) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
