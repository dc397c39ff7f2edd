/* The C view of the records shared with the tuner drivers: the same offsets and sizes as the
   C++ static_asserts beside their modules. */
#include <stddef.h>
#include "dvb/tuning/transponder_holder.h"
#include "dvb/tuning/lnb.h"

/* Turns the layout of the tuner records into compile-time checks, so a field that moves stops the
   build and nothing here runs. Offsets past a pointer are written in terms of PTR, which lets one
   list of asserts serve 4-byte and 8-byte pointers. The records nest by value: the size of
   dvb_tune_params is built from lnb_params, and the size of dvb_transponder_holder from
   dvb_tune_params. */
#define PTR ((size_t)sizeof(void *))

_Static_assert(offsetof(lnb_params, name) == 0, "lnb_params.name");
_Static_assert(offsetof(lnb_params, description) == PTR, "lnb_params.description");
_Static_assert(offsetof(lnb_params, low_lo) == 2 * PTR, "lnb_params.low_lo");
_Static_assert(offsetof(lnb_params, high_lo) == 2 * PTR + 4, "lnb_params.high_lo");
_Static_assert(offsetof(lnb_params, switch_freq) == 2 * PTR + 8, "lnb_params.switch_freq");
/* With 8-byte pointers the three 4-byte steps end at 28 and padding rounds the size up to 32; with
   4-byte pointers they end at 20 exactly. */
_Static_assert(sizeof(lnb_params) == (PTR == 8 ? 32 : 20), "lnb_params size");

_Static_assert(offsetof(dvb_tune_params, service_id) == 0, "service_id");
_Static_assert(offsetof(dvb_tune_params, frequency) == 4, "frequency");
_Static_assert(offsetof(dvb_tune_params, symbol_rate) == 8, "symbol_rate");
_Static_assert(offsetof(dvb_tune_params, inversion) == 12, "inversion");
_Static_assert(offsetof(dvb_tune_params, rolloff) == 16, "rolloff");
_Static_assert(offsetof(dvb_tune_params, code_rate) == 20, "code_rate");
_Static_assert(offsetof(dvb_tune_params, code_rate_hp) == 24, "code_rate_hp");
_Static_assert(offsetof(dvb_tune_params, code_rate_lp) == 28, "code_rate_lp");
_Static_assert(offsetof(dvb_tune_params, modulation) == 32, "modulation");
_Static_assert(offsetof(dvb_tune_params, bandwidth) == 36, "bandwidth");
_Static_assert(offsetof(dvb_tune_params, hierarchy_information) == 40, "hierarchy_information");
_Static_assert(offsetof(dvb_tune_params, guard_interval) == 44, "guard_interval");
_Static_assert(offsetof(dvb_tune_params, transmission_mode) == 48, "transmission_mode");
_Static_assert(offsetof(dvb_tune_params, polarization) == 52, "polarization");
_Static_assert(offsetof(dvb_tune_params, delivery_system) == 56, "delivery_system");
_Static_assert(offsetof(dvb_tune_params, plp_id) == 60, "plp_id");
/* The next field is at 64 either way, so a wider plp_id would slip past the offset checks. */
_Static_assert(sizeof(((dvb_tune_params *)0)->plp_id) == 1, "plp_id width");
_Static_assert(offsetof(dvb_tune_params, switch_pos) == 64, "switch_pos");
_Static_assert(offsetof(dvb_tune_params, voltage_mode) == 68, "voltage_mode");
_Static_assert(offsetof(dvb_tune_params, tone_mode) == 72, "tone_mode");
_Static_assert(offsetof(dvb_tune_params, sat) == 76, "sat");
_Static_assert(offsetof(dvb_tune_params, original_network_id) == 80, "original_network_id");
_Static_assert(sizeof(((dvb_tune_params *)0)->original_network_id) == 2, "original_network_id width");
_Static_assert(offsetof(dvb_tune_params, transport_stream_id) == 82, "transport_stream_id");
/* The pointers in lnb_params set its alignment: 84 rounds up to 88 for 8-byte pointers and stays
   84 for 4-byte ones. */
_Static_assert(offsetof(dvb_tune_params, lnb) == (PTR == 8 ? 88 : 84), "lnb");
_Static_assert(sizeof(dvb_tune_params) == offsetof(dvb_tune_params, lnb) + sizeof(lnb_params), "size");

_Static_assert(offsetof(dvb_transponder_holder, next) == 0, "holder.next");
_Static_assert(offsetof(dvb_transponder_holder, prev) == PTR, "holder.prev");
_Static_assert(offsetof(dvb_transponder_holder, params) == 2 * PTR, "holder.params");
/* The totals come to 16 + 120 = 136 bytes with 8-byte pointers and 8 + 104 = 112 with 4-byte ones. */
_Static_assert(sizeof(dvb_transponder_holder) == 2 * PTR + sizeof(dvb_tune_params), "holder size");

int chansweep_layout_checked;
