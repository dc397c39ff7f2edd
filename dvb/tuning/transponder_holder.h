/* Lists of transponder holders, the satellite-transponder vocabulary and transponder lists from
   XML. */
#ifndef CHANSWEEP_DVB_TUNING_TRANSPONDER_HOLDER_H
#define CHANSWEEP_DVB_TUNING_TRANSPONDER_HOLDER_H

#include <stdint.h>
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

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
   element are not searched). An element with a problem is skipped (its messages and its line on
   standard error); NULL when the XML cannot be read or no element is usable. The caller owns the
   list and frees each holder. */
struct xmlp_context;
struct xml_element;
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_xml_file(const char *filename) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_xml_string(const char *text) CHANSWEEP_NOEXCEPT;
/* A satellite transponder file read by its content: XML as above, the dvbv5 format (its DVBS and
   DVBS2 sections) or the legacy line format (its S and S2 lines); NULL when the file cannot be
   read or names no satellite transponder. */
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_file(const char *filename) CHANSWEEP_NOEXCEPT;
/* Collects below the context's root and finishes (frees) the context. */
CHANSWEEP_API dvb_transponder_holder *parse_dvb_transponder_xml(struct xmlp_context *context) CHANSWEEP_NOEXCEPT;
/* Appends the transponders at or below element to the list whose head *head is. */
CHANSWEEP_API void parse_transponders(struct xmlp_context *context, struct xml_element *element,
                                      dvb_transponder_holder **head) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
