// The emulated radio environment: transponders read from a properties file, and the front-end
// matching of tuning requests against them (channel raster, LNB conversion, polarisation).
#include "emulated/tuners/virtual_rf.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dvb/tuning/url.h"
#include "dvb/tuning/lnb.h"
#include "util/file_utils.hpp"
#include "util/log.h"
#include "util/properties.h"

namespace chansweep::tuners {
namespace {

// Reads numbered transponders from a properties file and decides which of them a tuning request
// would hit. load_radio_environment walks the numbers upward from 0; read_transponder checks each
// one's keys and leaves out a transponder with a faulty key. find_transponder first narrows the
// list to the systems that both the request and the front end allow, then keeps the candidate with
// the smallest frequency offset. The environment is returned by value and nothing here is kept
// between calls, while the lookups return pointers into its transponder list, which hold only as
// long as that list is neither changed nor destroyed.
constexpr int64_t kDefaultLockMs = 200;
constexpr int kDefaultSnr = 30;
constexpr int kDefaultStrength = 80;
// The satellite tuner's intermediate-frequency input range, kHz.
constexpr uint32_t kMinIfKhz = 950000;
constexpr uint32_t kMaxIfKhz = 2150000;

struct SystemName {
  const char *name;
  int system;
};
// The names are compared exactly, case included. Plain "dvbc" stands for annex A; the other two
// cable variants have names of their own.
const SystemName kSystems[] = {
    {"dvbt", DVB_SYS_DVBT},   {"dvbt2", DVB_SYS_DVBT2}, {"dvbc", DVB_SYS_DVBC_ANNEX_A},
    {"dvbc_annex_c", DVB_SYS_DVBC_ANNEX_C}, {"j83b", DVB_SYS_DVBC_ANNEX_B}, {"atsc", DVB_SYS_ATSC},
    {"dvbs", DVB_SYS_DVBS},   {"dvbs2", DVB_SYS_DVBS2},
};

constexpr SystemSet kTerrestrial = system_bit(DVB_SYS_DVBT) | system_bit(DVB_SYS_DVBT2);
constexpr SystemSet kCableAC = system_bit(DVB_SYS_DVBC_ANNEX_A) | system_bit(DVB_SYS_DVBC_ANNEX_C);
constexpr SystemSet kCableB = system_bit(DVB_SYS_DVBC_ANNEX_B);
constexpr SystemSet kSatellite = system_bit(DVB_SYS_DVBS) | system_bit(DVB_SYS_DVBS2);
constexpr SystemSet kAtsc = system_bit(DVB_SYS_ATSC);

// A system outside 0 to 31 has no bit in system_bit, so it is in no set.
bool in(SystemSet set, int system) { return (set & system_bit(system)) != 0; }

struct PropertiesDeleter {
  void operator()(properties *p) const { properties_free(p); }
};

// Number and name are joined with a dot: "frequency" and 3 give "frequency.3".
std::string key_for(const char *name, int n) { return std::string(name) + "." + std::to_string(n); }

// Reads transponder n's key as a whole decimal number within [min, max]. An absent key leaves
// *out alone; a malformed one is logged and gives false.
bool read_number(const properties *set, const char *name, int n, int64_t min, int64_t max, int64_t *out) {
  const char *text = properties_get(set, key_for(name, n).c_str());
  if (text == nullptr) return true;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  char *end = nullptr;
  long long value = strtoll(text, &end, 10);
  // The end pointer must have moved and must stand at the terminator: an empty text fails the
  // first test, "12x" the second.
  if (end == text || *end != '\0' || errno != 0 || value < min || value > max) {
    log_print("[virtual_rf] transponder %d: %s '%s' is not valid; ignored", n, name, text);
    return false;
  }
  *out = value;
  return true;
}

// The key is in MHz and may have a fraction. Like read_number, it leaves the caller's default in
// place when the key is absent.
bool read_channel_width(const properties *set, int n, uint32_t *width_hz) {
  const char *text = properties_get(set, key_for("bandwidth", n).c_str());
  if (text == nullptr) return true;
  errno = 0;
  char *end = nullptr;
  double mhz = strtod(text, &end);
  // The range test is written as a negation so that "nan", which strtod accepts, fails as well:
  // every comparison with it is false. The limits also keep the conversion to Hz within 32 bits.
  if (end == text || *end != '\0' || errno != 0 || !(mhz >= 1.0 && mhz <= 100.0)) {
    log_print("[virtual_rf] transponder %d: bandwidth '%s' is not valid; ignored", n, text);
    return false;
  }
  *width_hz = static_cast<uint32_t>(mhz * 1000000.0 + 0.5);
  return true;
}

// Looks the text up in the tuning library's own modulation list, which ends at an entry with a
// null name. Without the key, the transponder keeps DVB_QAM_AUTO, and tuning then has no
// modulation to report back.
bool read_modulation(const properties *set, int n, int *modulation) {
  const char *text = properties_get(set, key_for("modulation", n).c_str());
  if (text == nullptr) return true;
  for (const dvb_param_list_entry *e = get_modulation_list(); e->name != nullptr; e++) {
    if (strcmp(e->name, text) == 0) {
      *modulation = e->value;
      return true;
    }
  }
  log_print("[virtual_rf] transponder %d: modulation '%s' is not valid; ignored", n, text);
  return false;
}

bool read_polarization(const properties *set, int n, int *polarization) {
  const char *text = properties_get(set, key_for("polarization", n).c_str());
  if (text == nullptr) return true;
  int value = dvb_transponder_pol_from_str(text);
  // The range check keeps out any code beyond the four that satellite_distance can sort into
  // vertical and horizontal.
  if (value < 0 || value > 3) {
    log_print("[virtual_rf] transponder %d: polarization '%s' is not valid; ignored", n, text);
    return false;
  }
  *polarization = value;
  return true;
}

// Satellite systems get 8 MHz too, but find_transponder does not use the width for them; it
// compares against the symbol rate.
uint32_t default_channel_width(int system) {
  switch (system) {
    case DVB_SYS_ATSC:
    case DVB_SYS_DVBC_ANNEX_B:
    case DVB_SYS_DVBC_ANNEX_C:
      return 6000000;
    default:
      return 8000000;
  }
}

// Fills t from transponder n's keys; false (logged) when any key is faulty.
bool read_transponder(const properties *set, int n, const char *system_text, const std::string &base_dir,
                      Transponder *t) {
  t->number = n;
  // -1 marks "no name matched" for the check after the loop.
  t->system = -1;
  for (const SystemName &s : kSystems) {
    if (strcmp(s.name, system_text) == 0) t->system = s.system;
  }
  if (t->system < 0) {
    log_print("[virtual_rf] transponder %d: system '%s' is not known; ignored", n, system_text);
    return false;
  }
  const bool satellite = in(kSatellite, t->system);
  // The accepted range starts at 1, so a value still at -1 after the read can only mean that the
  // key is absent.
  int64_t frequency = -1;
  if (!read_number(set, "frequency", n, 1, UINT32_MAX, &frequency)) return false;
  if (frequency < 0) {
    log_print("[virtual_rf] transponder %d: no frequency; ignored", n);
    return false;
  }
  t->frequency = static_cast<uint32_t>(frequency);
  // The default has to be set before the read, because an absent key leaves the value untouched.
  t->channel_width_hz = default_channel_width(t->system);
  if (!read_channel_width(set, n, &t->channel_width_hz)) return false;
  // The 0 for terrestrial systems is below the accepted minimum of 1000, so it can only come from
  // an absent key. FrontEnd::tune takes 0 as "no symbol rate to report".
  int64_t symbol_rate = satellite ? 27500000 : (in(kCableAC | kCableB, t->system) ? 6900000 : 0);
  if (!read_number(set, "symbol_rate", n, 1000, UINT32_MAX, &symbol_rate)) return false;
  t->symbol_rate = static_cast<uint32_t>(symbol_rate);
  if (!read_modulation(set, n, &t->modulation) || !read_polarization(set, n, &t->polarization)) return false;
  int64_t lock_ms = kDefaultLockMs;
  int64_t never = 0;
  int64_t lost_ms = -1;
  int64_t bitrate = 0;
  int64_t snr = kDefaultSnr;
  int64_t strength = kDefaultStrength;
  int64_t ber = 0;
  // The reads are chained with ||, so the first faulty key ends the chain and is the only one
  // logged for this transponder.
  if (!read_number(set, "lock_ms", n, 0, 86400000, &lock_ms) || !read_number(set, "never_locks", n, 0, 1, &never) ||
      !read_number(set, "lock_lost_after_ms", n, 0, 86400000, &lost_ms) ||
      !read_number(set, "bitrate", n, 10000, 1000000000, &bitrate) || !read_number(set, "snr", n, -128, 127, &snr) ||
      !read_number(set, "strength", n, -128, 127, &strength) || !read_number(set, "ber", n, 0, INT32_MAX, &ber)) {
    return false;
  }
  t->lock_us = lock_ms * 1000;
  t->never_locks = never != 0;
  // The -1 for "never lost" is carried over as it is instead of being scaled to microseconds; a
  // lost_ms of 0 remains a valid value, a lock that is lost at once.
  t->lost_after_us = lost_ms < 0 ? -1 : lost_ms * 1000;
  t->bitrate = bitrate;
  t->snr = static_cast<int>(snr);
  t->strength = static_cast<int>(strength);
  t->ber = static_cast<int>(ber);
  const char *file = properties_get(set, key_for("file", n).c_str());
  // A relative name is taken from the configuration directory, an absolute one is used as it
  // stands. With no name the field stays empty, and the transponder can lock without playing a
  // stream.
  if (file != nullptr && file[0] != '\0') t->file = file[0] == '/' ? std::string(file) : base_dir + "/" + file;
  return true;
}

// Must run after the transponders are loaded: the number has to belong to one that was accepted,
// so pointing at one left out for a faulty key also gives -1.
int tuned_number(const RadioEnvironment &environment, const properties *set, const char *key) {
  const char *text = properties_get(set, key);
  if (text == nullptr) return -1;
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > INT32_MAX ||
      transponder_by_number(environment, static_cast<int>(value)) == nullptr) {
    log_print("[virtual_rf] %s '%s' names no transponder; ignored", key, text);
    return -1;
  }
  return static_cast<int>(value);
}

// Which systems answer a request for the given system, before the front end's own limits. A
// DVB-T or DVB-T2 request finds both; a DVB-C request finds every cable annex, a J.83B request
// only annex B; a DVB-T request in 6 MHz channels (the terrestrial preset) also finds ATSC.
SystemSet answering_systems(const dvb_tune_params &request) {
  switch (request.delivery_system) {
    case DVB_SYS_DVBT:
      return kTerrestrial | (request.bandwidth == DVB_BW_6 ? kAtsc : 0);
    case DVB_SYS_DVBT2:
      return kTerrestrial;
    case DVB_SYS_ATSC:
      return kAtsc;
    case DVB_SYS_DVBC_ANNEX_A:
    case DVB_SYS_DVBC_ANNEX_C:
      return kCableAC | kCableB;
    case DVB_SYS_DVBC_ANNEX_B:
      return kCableB;
    case DVB_SYS_DVBS:
    case DVB_SYS_DVBS2:
      return kSatellite;
    default:
      return 0;
  }
}

// Unsigned values would wrap around if the larger were subtracted from the smaller.
uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Satellite: the tuner selects the band with the 22 kHz tone and the polarisation with the LNB
// voltage, then looks for the intermediate frequency it computed with the request's LNB; the
// transponder appears at the intermediate frequency the dish's LNB makes of it in that band.
bool satellite_distance(const RadioEnvironment &environment, const Transponder &t, const dvb_tune_params &request,
                        uint32_t *out) {
  const lnb_params &lnb = request.lnb;
  // The request alone picks the band, and the same band is then used for the dish's LNB, since the
  // tone reaches whichever LNB is really there.
  const int high_band = lnb_high_band(&request);
  // 13 V selects vertical and right-hand circular, 18 V horizontal and left-hand.
  auto vertical = [](int polarization) { return polarization == 1 || polarization == 3; };
  const bool request_vertical = lnb_high_voltage(&request) == 0;
  if (request_vertical != vertical(t.polarization)) return false;
  // With the same LNB on both sides the oscillator cancels out, and the result is the plain
  // difference of the two frequencies as long as both lie on one side of it.
  const lnb_params &dish = environment.has_dish_lnb ? environment.dish_lnb : lnb;
  // A request at 11778000 kHz with an oscillator at 10600000 kHz looks at 1178000 kHz, inside the
  // tuner's range. The absolute difference also covers LNBs whose oscillator lies above the
  // signal.
  uint32_t wanted_if = distance(request.frequency, lnb_oscillator(&lnb, high_band));
  if (wanted_if < kMinIfKhz || wanted_if > kMaxIfKhz) return false;
  uint32_t transponder_if = distance(t.frequency, lnb_oscillator(&dish, high_band));
  *out = distance(wanted_if, transponder_if);
  // At 27500000 symbols per second the offset may be up to 13750 kHz.
  return *out <= t.symbol_rate / 2000;  // kHz against half the symbol rate
}

}  // namespace

bool is_terrestrial(int system) { return in(kTerrestrial | kAtsc, system); }

RadioEnvironment load_radio_environment(bool report_absence) {
  RadioEnvironment environment;
  const std::string path = root_path("/config/virtual_rf.txt");
  std::unique_ptr<properties, PropertiesDeleter> set(properties_load_from_internal_file(path.c_str()));
  if (set == nullptr) {
    if (report_absence) log_print("[virtual_rf] no radio environment in %s", path.c_str());
    return environment;
  }
  const std::string base_dir = root_path("/config");
  // The first missing "system" key ends the list: with 0, 1 and 3 present, 3 is not read. A faulty
  // transponder only leaves a hole, so its number and its place in the vector can differ for those
  // after it.
  for (int n = 0;; n++) {
    const char *system = properties_get(set.get(), key_for("system", n).c_str());
    if (system == nullptr) break;
    Transponder t;
    if (read_transponder(set.get(), n, system, base_dir, &t)) environment.transponders.push_back(std::move(t));
  }
  if (const char *lnb = properties_get(set.get(), "lnb"); lnb != nullptr) {
    if (lnb_decode(lnb, &environment.dish_lnb) == 1) {
      environment.has_dish_lnb = true;
    } else {
      log_print("[virtual_rf] lnb '%s' is not valid; ignored", lnb);
      // Clears whatever a failed decode may have written, so that has_dish_lnb and dish_lnb agree.
      environment.dish_lnb = {};
    }
  }
  environment.satellite_apsk = properties_get_int(set.get(), "satellite_apsk", 0) == 1;
  environment.tuned_serial = tuned_number(environment, set.get(), "tuned.serial");
  environment.tuned_parallel = tuned_number(environment, set.get(), "tuned.parallel");
  log_print("[virtual_rf] %d transponders in %s", static_cast<int>(environment.transponders.size()), path.c_str());
  return environment;
}

const Transponder *find_transponder(const RadioEnvironment &environment, SystemSet receivable,
                                    const dvb_tune_params &request) {
  // A DVB-T request in 6 MHz channels may find DVB-T, DVB-T2 and ATSC, but on a chip that only
  // locks to ATSC among these, just the ATSC transponders remain.
  const SystemSet systems = answering_systems(request) & receivable;
  const Transponder *best = nullptr;
  uint32_t best_distance = 0;
  for (const Transponder &t : environment.transponders) {
    if (!in(systems, t.system)) continue;
    uint32_t d;
    if (in(kSatellite, t.system)) {
      if (!satellite_distance(environment, t, request, &d)) continue;
    } else {
      d = distance(request.frequency, t.frequency);
      // The limit is inclusive: with 8 MHz channels an offset of exactly 4000000 Hz still answers,
      // so a request midway between two adjacent channels reaches both.
      if (d > t.channel_width_hz / 2) continue;
    }
    // The strict comparison lets the transponder listed first win a tie.
    if (best == nullptr || d < best_distance) {
      best = &t;
      best_distance = d;
    }
  }
  return best;
}

// Searches by number instead of indexing, because left-out transponders shift the vector. Numbers
// start at 0, so -1 finds nothing.
const Transponder *transponder_by_number(const RadioEnvironment &environment, int number) {
  for (const Transponder &t : environment.transponders) {
    if (t.number == number) return &t;
  }
  return nullptr;
}

}  // namespace chansweep::tuners
