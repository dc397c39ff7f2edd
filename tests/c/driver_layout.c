/* The C view of the driver interface records: the same offsets and sizes as the C++
   static_asserts beside the scanner. */
#include <stddef.h>
#include "platform/tuner_driver.h"

/* Checks at compile time that a C compiler lays out the driver records as expected; a mismatch
   stops the build and nothing runs. Offsets are written in units of the pointer size, so the same
   assertions serve 32-bit and 64-bit targets. Fields not named are covered only through the
   position of later ones. */
#define PTR ((size_t)sizeof(void *))
/* Offset of the next pointer-aligned slot after a 4-byte field at the given offset, found by
   rounding its end up. With 8-byte pointers 28 gives (28 + 4 + 7) / 8 * 8 = 32; with 4-byte
   pointers 24 gives 28. */
#define AFTER_WORD(offset) ((((offset) + 4 + PTR - 1) / PTR) * PTR)

_Static_assert(offsetof(dvb_ts_tuner_config, hardware_id) == 0, "dvb_ts_tuner_config.hardware_id");
_Static_assert(offsetof(dvb_ts_tuner_config, spi_type) == PTR, "dvb_ts_tuner_config.spi_type");
/* Sixth consecutive 32-bit field after the pointer, hence 5 * 4 = 20 bytes past the first;
   inserting or widening one between them breaks this. */
_Static_assert(offsetof(dvb_ts_tuner_config, dvbt_antenna_power_gpio_poweron_value) == PTR + 20,
               "dvb_ts_tuner_config.dvbt_antenna_power_gpio_poweron_value");
_Static_assert(offsetof(dvb_ts_tuner_config, supported_dvb_kinds) == AFTER_WORD(PTR + 20),
               "dvb_ts_tuner_config.supported_dvb_kinds");
_Static_assert(offsetof(dvb_ts_tuner_config, linux_dvb_adapter) == offsetof(dvb_ts_tuner_config, supported_dvb_kinds) + PTR,
               "dvb_ts_tuner_config.linux_dvb_adapter");
_Static_assert(offsetof(dvb_ts_tuner_config, linux_dvb_frontend) == offsetof(dvb_ts_tuner_config, linux_dvb_adapter) + 4,
               "dvb_ts_tuner_config.linux_dvb_frontend");
/* The last field starts 4 bytes after linux_dvb_adapter. With 8-byte pointers that is 44, and the
   record ends at 48. */
_Static_assert(sizeof(dvb_ts_tuner_config) == AFTER_WORD(offsetof(dvb_ts_tuner_config, linux_dvb_adapter) + 4),
               "dvb_ts_tuner_config size");

_Static_assert(offsetof(dvb_signal_info, snr) == 0, "dvb_signal_info.snr");
_Static_assert(offsetof(dvb_signal_info, strength) == 1, "dvb_signal_info.strength");
/* Two single bytes come first, then two bytes of padding to align the 32-bit field. */
_Static_assert(offsetof(dvb_signal_info, ber) == 4, "dvb_signal_info.ber");
_Static_assert(sizeof(dvb_signal_info) == 8, "dvb_signal_info size");

_Static_assert(offsetof(Tuner, init) == 0, "Tuner.init");
_Static_assert(offsetof(Tuner, tune) == PTR, "Tuner.tune");
_Static_assert(offsetof(Tuner, scan_range) == 2 * PTR, "Tuner.scan_range");
_Static_assert(offsetof(Tuner, get_signal_info) == 3 * PTR, "Tuner.get_signal_info");
_Static_assert(offsetof(Tuner, is_locked) == 4 * PTR, "Tuner.is_locked");
_Static_assert(offsetof(Tuner, finalize) == 5 * PTR, "Tuner.finalize");
_Static_assert(offsetof(Tuner, destroy) == 6 * PTR, "Tuner.destroy");
/* A driver may place its own data behind this record, as the emulated front end does, so its size
   matters as well as its offsets. */
_Static_assert(sizeof(Tuner) == 7 * PTR, "Tuner size");

_Static_assert(offsetof(dvb_ts_tuner_metadata, default_spi_type) == 0, "metadata.default_spi_type");
/* With 8-byte pointers, four bytes of padding follow the leading int. */
_Static_assert(offsetof(dvb_ts_tuner_metadata, supports_kind) == PTR, "metadata.supports_kind");
_Static_assert(offsetof(dvb_ts_tuner_metadata, is_default_kind) == 2 * PTR, "metadata.is_default_kind");
_Static_assert(offsetof(dvb_ts_tuner_metadata, unused) == 3 * PTR, "metadata word 4");
_Static_assert(offsetof(dvb_ts_tuner_metadata, create) == 4 * PTR, "metadata.create");
_Static_assert(sizeof(dvb_ts_tuner_metadata) == 5 * PTR, "metadata size");

_Static_assert(offsetof(dvb_scan_range, params) == 0, "dvb_scan_range.params");
_Static_assert(offsetof(dvb_scan_range, end_frequency) == sizeof(dvb_tune_params), "dvb_scan_range.end_frequency");
/* The 32-bit end_frequency sits between the nested record and this pointer, so padding depends on
   the pointer size. */
_Static_assert(offsetof(dvb_scan_range, callback_data) == AFTER_WORD(sizeof(dvb_tune_params)),
               "dvb_scan_range.callback_data");
_Static_assert(offsetof(dvb_scan_range, callback) == AFTER_WORD(sizeof(dvb_tune_params)) + PTR,
               "dvb_scan_range.callback");
_Static_assert(sizeof(dvb_scan_range) == AFTER_WORD(sizeof(dvb_tune_params)) + 2 * PTR, "dvb_scan_range size");

/* The assertions emit no code; this tentative definition gives the object file one
   zero-initialised symbol. */
int chansweep_driver_layout_checked;
