// LNB kinds and the decoding of LNB texts: a kind name, one local-oscillator frequency, or the
// low and high oscillator and switch frequencies (kHz).
#include "dvb/tuning/lnb.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <type_traits>

static_assert(std::is_standard_layout_v<lnb_params>);
static_assert(offsetof(lnb_params, name) == 0);
static_assert(offsetof(lnb_params, description) == sizeof(void *));
static_assert(offsetof(lnb_params, low_lo) == 2 * sizeof(void *));
static_assert(offsetof(lnb_params, high_lo) == 2 * sizeof(void *) + 4);
static_assert(offsetof(lnb_params, switch_freq) == 2 * sizeof(void *) + 8);
static_assert(sizeof(lnb_params) == (sizeof(void *) == 8 ? 32 : 20));

namespace {

const char *const universal_lines[] = {"Europe", "10800 to 11800 MHz and 11600 to 12700 Mhz",
                                       "Dual LO, loband 9750, hiband 10600 MHz", nullptr};
const char *const dbs_lines[] = {"Expressvu, North America", "12200 to 12700 MHz", "Single LO, 11250 MHz", nullptr};
const char *const standard_lines[] = {"10945 to 11450 Mhz", "Single LO, 10000 Mhz", nullptr};
const char *const enhanced_lines[] = {"Astra", "10700 to 11700 MHz", "Single LO, 9750 MHz", nullptr};
const char *const c_band_lines[] = {"Big Dish - Monopoint LNBf", "3700 to 4200 MHz", "Single LO, 5150 Mhz", nullptr};
const char *const circular_lines[] = {"Circular polarization", "", "Single LO, 10750 Mhz", nullptr};

const lnb_params lnbs[] = {
    {"UNIVERSAL", universal_lines, 9750000, 10600000, 11700000},
    {"DBS", dbs_lines, 11250000, 0, 0},
    {"STANDARD", standard_lines, 10000000, 0, 0},
    {"ENHANCED", enhanced_lines, 9750000, 0, 0},
    {"C-BAND", c_band_lines, 5150000, 0, 0},
    {"CIRCULAR", circular_lines, 10750000, 0, 0},
};
constexpr int lnb_count = static_cast<int>(sizeof lnbs / sizeof lnbs[0]);

bool is_digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

// One frequency with the base taken from its prefix ("0x" hexadecimal, "0" octal); a signed
// value or one that does not fit the record's 32 bits is rejected rather than cut.
bool read_frequency(const char *&text, uint32_t &out) {
  // strtoul takes a sign and negates: "-5" would become 2^32 - 5 where long has 32 bits.
  if (!is_digit(*text)) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long value = strtoul(text, &end, 0);
  if (errno == ERANGE || value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  text = end;
  return true;
}

void skip_separators(const char *&text) {
  while (isspace(static_cast<unsigned char>(*text)) || *text == ',') text++;
}

constexpr char kNotANumber[] = "a frequency that is not a number from 0 to 4294967295 kHz";

// Fills out from an LNB text; nullptr on success, else why the text is no LNB.
const char *decode(const char *text, lnb_params &out) {
  out = lnb_params{};
  if (text == nullptr) return "no LNB given";
  while (isspace(static_cast<unsigned char>(*text))) text++;
  if (isalpha(static_cast<unsigned char>(*text))) {
    for (const lnb_params &kind : lnbs) {
      if (strcasecmp(text, kind.name) == 0) {
        out = kind;
        return nullptr;
      }
    }
    return "no such LNB kind (UNIVERSAL, DBS, STANDARD, ENHANCED, C-BAND or CIRCULAR)";
  }
  if (!is_digit(*text)) return "neither an LNB kind nor low[,high,threshold] in kHz";
  if (!read_frequency(text, out.low_lo)) return kNotANumber;
  if (out.low_lo == 0) return "a low oscillator of 0 kHz";
  skip_separators(text);
  if (*text == '\0') return nullptr;
  if (!is_digit(*text)) return "neither an LNB kind nor low[,high,threshold] in kHz";
  if (!read_frequency(text, out.high_lo)) return kNotANumber;
  skip_separators(text);
  if (*text == '\0') return "a high oscillator without a switch frequency";
  if (!is_digit(*text)) return "neither an LNB kind nor low[,high,threshold] in kHz";
  if (!read_frequency(text, out.switch_freq)) return kNotANumber;
  return nullptr;
}

}  // namespace

extern "C" {

int lnb_decode(const char *text, lnb_params *out) noexcept {
  if (out == nullptr) return -1;
  return decode(text, *out) == nullptr ? 1 : -1;
}

const char *lnb_decode_error(const char *text) noexcept {
  lnb_params ignored;
  return decode(text, ignored);
}

const lnb_params *lnb_get_by_ndx(int index) noexcept {
  if (index < 0 || index >= lnb_count) return nullptr;
  return &lnbs[index];
}

}  // extern "C"
