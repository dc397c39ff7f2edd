// Internal part of the URL module: every parameter list by name, the parameter-line
// vocabularies and their lookups.
#pragma once

#include "dvb/tuning/url.h"

namespace chansweep {

// Parameter lists of channel URLs, in their stored order, each ended by a NULL name.
extern const dvb_param_list_entry constellation_list[];
extern const dvb_param_list_entry bw_list[];
extern const dvb_param_list_entry fec_list[];
extern const dvb_param_list_entry inversion_list[];
extern const dvb_param_list_entry transmissionmode_list[];
extern const dvb_param_list_entry guard_list[];
extern const dvb_param_list_entry hierarchy_list[];
extern const dvb_param_list_entry rolloff_list[];
extern const dvb_param_list_entry switch_pos_list[];
extern const dvb_param_list_entry voltage_mode_list[];
extern const dvb_param_list_entry tone_mode_list[];
extern const dvb_param_list_entry sat_list[];
// Cable bandwidths: bw_list followed by BW_AUTO, which only cable URLs carry. The URL builder
// names cable bandwidths from it and the DVB-C form reads them back.
extern const dvb_param_list_entry cable_bw_list[];

// Parameter-line vocabularies (regional transponder files), values in the record's numbering.
extern const dvb_param_list_entry param_line_code_rates[];
extern const dvb_param_list_entry param_line_modulations[];
extern const dvb_param_list_entry param_line_bandwidths[];
extern const dvb_param_list_entry param_line_guard_intervals[];
extern const dvb_param_list_entry param_line_hierarchies[];
extern const dvb_param_list_entry param_line_transmission_modes[];

// Exact, case-sensitive search; the entry's value, or default_value after logging the text.
int str2enum(const char *text, const dvb_param_list_entry *list, int default_value);
// A code rate of param_line_code_rates; unknown text and NONE both give FEC_AUTO, never FEC_NONE.
int str2fec(const char *text);
// A modulation of param_line_modulations; unknown text gives QAM_AUTO.
int str2qam(const char *text);

}  // namespace chansweep
