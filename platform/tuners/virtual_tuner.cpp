// Emulated tuner drivers: the six driver entry points, their metadata, and front ends that tune
// against the emulated radio environment.
#include <cstdlib>
#include <cstddef>
#include <new>
#include <type_traits>

#include "dvb/chansweep.h"

namespace {

constexpr int kSerial = 0;
constexpr int kParallel = 1;

constexpr unsigned bit(int kind) { return 1u << kind; }

// What one chip pair can receive and which of those kinds it is used for by default.
struct ChipPair {
  unsigned supported;
  unsigned defaults;
};

constexpr ChipPair kMxl241sf = {bit(DVB_KIND_DVBC) | bit(DVB_KIND_J83B), bit(DVB_KIND_DVBC)};
constexpr ChipPair kCxd2834 = {bit(DVB_KIND_DVBT) | bit(DVB_KIND_DVBC), bit(DVB_KIND_DVBT) | bit(DVB_KIND_DVBC)};
constexpr ChipPair kCxd2817 = {bit(DVB_KIND_DVBT) | bit(DVB_KIND_DVBC), bit(DVB_KIND_DVBT) | bit(DVB_KIND_DVBC)};
constexpr ChipPair kCxd2828 = {bit(DVB_KIND_DVBT), bit(DVB_KIND_DVBT)};
constexpr ChipPair kDs3000 = {bit(DVB_KIND_DVBS), bit(DVB_KIND_DVBS)};
constexpr ChipPair kMn88436 = {bit(DVB_KIND_ATSC) | bit(DVB_KIND_J83B), bit(DVB_KIND_ATSC) | bit(DVB_KIND_J83B)};

bool has_kind(unsigned set, int kind) { return kind >= 0 && kind <= DVB_KIND_J83B && (set & bit(kind)) != 0; }

// The Tuner record handed to the program; its operations find the front end through it.
struct FrontEnd {
  Tuner ops;
  const ChipPair *chips;
};
static_assert(std::is_standard_layout_v<FrontEnd> && offsetof(FrontEnd, ops) == 0);

FrontEnd *front_end_of(Tuner *tuner) { return reinterpret_cast<FrontEnd *>(tuner); }

int op_init(Tuner *) { return 1; }
// Until the radio environment is read no transponder answers.
int op_tune(Tuner *, dvb_tune_params *, uint8_t) { return 0; }
int op_scan_range(Tuner *, dvb_scan_range *, int) { return 1; }
int op_get_signal_info(Tuner *, dvb_signal_info *info) {
  info->snr = 0;
  info->strength = 0;
  info->ber = 0;
  return 1;
}
int op_is_locked(Tuner *) { return 0; }
int op_finalize(Tuner *) { return 1; }
int op_destroy(Tuner *tuner) {
  delete front_end_of(tuner);
  return 1;
}

Tuner *create_front_end(const ChipPair &chips) {
  auto *front_end = new (std::nothrow) FrontEnd{};
  if (front_end == nullptr) return nullptr;
  front_end->ops = {op_init, op_tune, op_scan_range, op_get_signal_info, op_is_locked, op_finalize, op_destroy};
  front_end->chips = &chips;
  return &front_end->ops;
}

// One metadata record per chip pair; the operations take no object, so each pair gets its own.
template <const ChipPair &chips>
struct Driver {
  static int supports_kind(int kind) { return has_kind(chips.supported, kind); }
  static int is_default_kind(int kind) { return has_kind(chips.defaults, kind); }
  static Tuner *create(const dvb_ts_tuner_config *) { return create_front_end(chips); }
};

template <const ChipPair &chips>
constexpr dvb_ts_tuner_metadata metadata_of(int default_spi_type) {
  return {default_spi_type, Driver<chips>::supports_kind, Driver<chips>::is_default_kind, nullptr,
          Driver<chips>::create};
}

constexpr dvb_ts_tuner_metadata kMxl241sfMetadata = metadata_of<kMxl241sf>(kSerial);
constexpr dvb_ts_tuner_metadata kCxd2834Metadata = metadata_of<kCxd2834>(kParallel);
constexpr dvb_ts_tuner_metadata kCxd2817Metadata = metadata_of<kCxd2817>(kParallel);
constexpr dvb_ts_tuner_metadata kCxd2828Metadata = metadata_of<kCxd2828>(kParallel);
constexpr dvb_ts_tuner_metadata kDs3000Metadata = metadata_of<kDs3000>(kParallel);
constexpr dvb_ts_tuner_metadata kMn88436Metadata = metadata_of<kMn88436>(kSerial);

}  // namespace

extern "C" {

const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mxl241sf(void) noexcept { return &kMxl241sfMetadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831(void) noexcept { return &kCxd2834Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831(void) noexcept { return &kCxd2817Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2828_and_cxd2831(void) noexcept { return &kCxd2828Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_ds3000_and_ts2022(void) noexcept { return &kDs3000Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mn88436_and_mxl603(void) noexcept { return &kMn88436Metadata; }

}  // extern "C"
