// LNB kinds and the decoding of LNB texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvb/tuning/lnb.h"

namespace {

// Copies a description into strings that compare by content. The list ends at a null pointer, not
// at an empty string, so the empty second line of CIRCULAR is kept; a null description gives an
// empty vector.
std::vector<std::string> lines_of(const lnb_params &lnb) {
  std::vector<std::string> out;
  for (const char *const *line = lnb.description; line != nullptr && *line != nullptr; line++) out.emplace_back(*line);
  return out;
}

// The order matters as well as the content, because kinds are fetched by index and the decoding
// cases below name their kind by its place in this table.
TEST(LnbKinds, TableHoldsTheSixKindsInOrder) {
  struct Kind {
    const char *name;
    uint32_t low, high, switch_freq;
    std::vector<std::string> lines;
  };
  // Frequencies are in kHz, so 9750000 is 9750 MHz. A kind with a single oscillator has 0 for both
  // the high oscillator and the switch frequency; UNIVERSAL alone fills all three.
  const Kind kinds[] = {
      {"UNIVERSAL", 9750000, 10600000, 11700000,
       {"Europe", "10800 to 11800 MHz and 11600 to 12700 Mhz", "Dual LO, loband 9750, hiband 10600 MHz"}},
      {"DBS", 11250000, 0, 0, {"Expressvu, North America", "12200 to 12700 MHz", "Single LO, 11250 MHz"}},
      {"STANDARD", 10000000, 0, 0, {"10945 to 11450 Mhz", "Single LO, 10000 Mhz"}},
      {"ENHANCED", 9750000, 0, 0, {"Astra", "10700 to 11700 MHz", "Single LO, 9750 MHz"}},
      {"C-BAND", 5150000, 0, 0, {"Big Dish - Monopoint LNBf", "3700 to 4200 MHz", "Single LO, 5150 Mhz"}},
      {"CIRCULAR", 10750000, 0, 0, {"Circular polarization", "", "Single LO, 10750 Mhz"}},
  };
  for (int i = 0; i < 6; i++) {
    const lnb_params *lnb = lnb_get_by_ndx(i);
    ASSERT_NE(lnb, nullptr) << i;
    EXPECT_STREQ(lnb->name, kinds[i].name);
    EXPECT_EQ(lnb->low_lo, kinds[i].low);
    EXPECT_EQ(lnb->high_lo, kinds[i].high);
    EXPECT_EQ(lnb->switch_freq, kinds[i].switch_freq);
    EXPECT_EQ(lines_of(*lnb), kinds[i].lines) << kinds[i].name;
  }
  // The first index past each end gives nullptr, so a caller can walk the table without knowing
  // its size.
  EXPECT_EQ(lnb_get_by_ndx(6), nullptr);
  EXPECT_EQ(lnb_get_by_ndx(-1), nullptr);
}

// Runs each text through lnb_decode and lnb_decode_error, which must agree: a reason exists
// exactly when the text is refused.
TEST(LnbDecode, AcceptsAKindANumberOrThreeNumbersAndSaysWhyItRefusesTheRest) {
  struct Case {
    const char *text;
    int result;
    int kind;  // table index for a kind name, -1 for numbers
    uint32_t low, high, switch_freq;
    const char *why = nullptr;  // lnb_decode_error's phrase for a refused text
  };
  const char *const kind = "no such LNB kind (UNIVERSAL, DBS, STANDARD, ENHANCED, C-BAND or CIRCULAR)";
  const char *const neither = "neither an LNB kind nor low[,high,threshold] in kHz";
  const char *const range = "a frequency that is not a number from 0 to 4294967295 kHz";
  // "09" ends here too: the leading 0 makes the number octal, 9 is no octal digit, and so the
  // value read is 0. By the same rule "012" is 10 and "0x10" is 16.
  const char *const zero = "a low oscillator of 0 kHz";
  // Blanks before a text are skipped, but after a kind name even one blank is refused, while
  // "9750000 " is accepted. Numbers may be parted by any run of commas and blanks, so "9750000,
  // ,10600000,,11700000" holds three, and separated text after the third is ignored. Two numbers
  // are refused, since a high oscillator needs its switch frequency.
  const Case cases[] = {
      {"UNIVERSAL", 1, 0, 9750000, 10600000, 11700000},
      {"universal", 1, 0, 9750000, 10600000, 11700000},
      {" Universal", 1, 0, 9750000, 10600000, 11700000},
      {"\tc-band", 1, 4, 5150000, 0, 0},
      {"Circular", 1, 5, 10750000, 0, 0},
      {"9750000", 1, -1, 9750000, 0, 0},
      {"  9750000", 1, -1, 9750000, 0, 0},
      {"9750000 ", 1, -1, 9750000, 0, 0},
      {"9750000,10600000,11700000", 1, -1, 9750000, 10600000, 11700000},
      {"9750000 10600000 11700000", 1, -1, 9750000, 10600000, 11700000},
      {"9750000, ,10600000,,11700000", 1, -1, 9750000, 10600000, 11700000},
      {"9750000,10600000,11700000 extra", 1, -1, 9750000, 10600000, 11700000},
      {"9750000,0,11700000", 1, -1, 9750000, 0, 11700000},
      {"0x10", 1, -1, 16, 0, 0},
      {"012", 1, -1, 10, 0, 0},
      {"4294967295", 1, -1, 4294967295u, 0, 0},
      {"UNIVERSAL ", -1, -1, 0, 0, 0, kind},
      {"UNIVERSALX", -1, -1, 0, 0, 0, kind},
      {"9750000,10600000", -1, -1, 0, 0, 0, "a high oscillator without a switch frequency"},
      {"9750000,10600000,", -1, -1, 0, 0, 0, "a high oscillator without a switch frequency"},
      {"0", -1, -1, 0, 0, 0, zero},
      {"09", -1, -1, 0, 0, 0, zero},
      {"-9750000", -1, -1, 0, 0, 0, neither},
      {"9750000x", -1, -1, 0, 0, 0, neither},
      {"9750000,x", -1, -1, 0, 0, 0, neither},
      {"9750000,10600000,x", -1, -1, 0, 0, 0, neither},
      {"4294967296", -1, -1, 0, 0, 0, range},  // does not fit the record: refused, not cut
      {"9750000,4294967296,11700000", -1, -1, 0, 0, 0, range},
      {"9750000,-5,11700000", -1, -1, 0, 0, 0, neither},  // not 2^32 - 5, whatever the width of long
      {"", -1, -1, 0, 0, 0, neither},
      {"   ", -1, -1, 0, 0, 0, neither},
      {"+9750000", -1, -1, 0, 0, 0, neither},
  };
  for (const Case &c : cases) {
    // Filled with junk so that leftovers show: after "9750000" the high oscillator must be 0, not
    // the 2 set here.
    lnb_params lnb{"junk", nullptr, 1, 2, 3};
    EXPECT_EQ(lnb_decode(c.text, &lnb), c.result) << '"' << c.text << '"';
    const char *why = lnb_decode_error(c.text);
    // EXPECT_STREQ takes two null pointers as equal, so accepted rows, whose why is nullptr, check
    // that no reason is given.
    EXPECT_STREQ(why, c.why) << '"' << c.text << '"';
    if (c.result != 1) continue;
    if (c.kind >= 0) {
      // Compares pointers, not characters: the record refers to the table's strings and has none
      // of its own to free.
      EXPECT_EQ(lnb.name, lnb_get_by_ndx(c.kind)->name) << c.text;  // the table's own upper-case name
      EXPECT_EQ(lnb.description, lnb_get_by_ndx(c.kind)->description) << c.text;
    } else {
      // Plain numbers belong to no kind, so users of the record must expect a null name and
      // description.
      EXPECT_EQ(lnb.name, nullptr) << c.text;
      EXPECT_EQ(lnb.description, nullptr) << c.text;
    }
    EXPECT_EQ(lnb.low_lo, c.low) << c.text;
    EXPECT_EQ(lnb.high_lo, c.high) << c.text;
    EXPECT_EQ(lnb.switch_freq, c.switch_freq) << c.text;
  }
  EXPECT_STREQ(lnb_decode_error(nullptr), "no LNB given");
}

// A refused text must not leave the old frequencies behind, so a caller that misses the -1 finds
// zeros instead of 1, 2 and 3.
TEST(LnbDecode, ClearsTheRecordFirst) {
  lnb_params lnb{"junk", nullptr, 1, 2, 3};
  EXPECT_EQ(lnb_decode("bogus", &lnb), -1);
  EXPECT_EQ(lnb.name, nullptr);
  EXPECT_EQ(lnb.low_lo, 0u);
  EXPECT_EQ(lnb.high_lo, 0u);
  EXPECT_EQ(lnb.switch_freq, 0u);
}

}  // namespace
