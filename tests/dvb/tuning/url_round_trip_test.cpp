// Tuning records through their channel URL and back: builder, then parser, against the table of
// losses in tests/support/url_losses.hpp (and dvb/tuning/URL_ROUND_TRIP.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dvb/scan/url_output.h"
#include "dvb/si/si_parser.h"
#include "dvb/tuning/url.h"
#include "dvb/tuning/lnb.h"
#include "tests/support/test_env.hpp"
#include "tests/support/url_losses.hpp"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"

using chansweep::test::expected_after_round_trip;
using chansweep::test::loss_table_row;
using chansweep::test::record_diff;
using chansweep::test::url_losses;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Raw delivery system numbers; the random test draws 2000 records for each. Numbers 0, 5 and 6 get
// frequencies in kHz, the others in Hz.
const int kDeliverySystems[] = {0, 1, 2, 3, 5, 6, 11, 16, 18};

class RecordGenerator {
 public:
  explicit RecordGenerator(uint64_t seed) : rng_(seed) {}

  int64_t between(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(rng_); }
  // The index runs from 0 to size - 1, so the list must not be empty: between() needs low <= high.
  int64_t pick(std::initializer_list<int64_t> values) {
    return *(values.begin() + between(0, static_cast<int64_t>(values.size()) - 1));
  }
  bool one_in(int n) { return between(1, n) == 1; }

  // Values within the vocabularies; now and then a number of any size, for the range rules.
  dvb_tune_params record(int system) {
    // Zeroing the whole struct gives a defined value to the fields that no line below assigns.
    dvb_tune_params p;
    memset(&p, 0, sizeof p);
    p.delivery_system = system;
    p.service_id = static_cast<int32_t>(one_in(16) ? between(INT32_MIN, INT32_MAX) : between(0, 65535));
    // About one record in 16 takes a frequency from the full unsigned range. The parser reads
    // signed 32-bit numbers, so 2147483648 and above cannot be read back; such draws help supply
    // the unreadable outcomes.
    p.frequency = static_cast<uint32_t>(one_in(16) ? between(0, UINT32_MAX) : typical_frequency(system));
    p.symbol_rate = static_cast<uint32_t>(one_in(16) ? between(0, UINT32_MAX) : between(1000000, 45000000));
    p.inversion = static_cast<int32_t>(between(0, 2));
    p.rolloff = static_cast<int32_t>(between(0, 3));
    // Rate 0 is FEC_NONE, which the parser refuses as a token, so it belongs in the range as much
    // as the valid rates 1 to 11.
    p.code_rate = static_cast<int32_t>(between(0, 11));
    p.code_rate_hp = static_cast<int32_t>(between(0, 11));
    p.code_rate_lp = static_cast<int32_t>(between(0, 11));
    p.modulation = static_cast<int32_t>(pick({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    p.bandwidth = static_cast<int32_t>(between(0, 6));
    p.hierarchy_information = static_cast<int32_t>(between(0, 4));
    p.guard_interval = static_cast<int32_t>(between(0, 7));
    p.transmission_mode = static_cast<int32_t>(between(0, 6));
    p.polarization = static_cast<uint32_t>(one_in(16) ? between(0, UINT32_MAX) : between(0, 1));
    p.plp_id = static_cast<uint8_t>(between(0, 255));
    p.switch_pos = static_cast<int32_t>(between(0, 4));
    p.voltage_mode = static_cast<int32_t>(between(0, 2));
    p.tone_mode = static_cast<int32_t>(between(0, 2));
    // -1 is what the parser leaves in a satellite record whose URL names no position; 0 and 2304
    // are the values in sat_list.
    p.sat = static_cast<int32_t>(pick({-1, 0, 2304}));
    p.original_network_id = static_cast<uint16_t>(between(0, 65535));
    p.transport_stream_id = static_cast<uint16_t>(between(0, 65535));
    // Six draws in seven copy a preset LNB; -1 builds one from separate numbers instead.
    int kind = static_cast<int>(between(-1, 5));
    if (kind >= 0) {
      p.lnb = *lnb_get_by_ndx(kind);
    } else {
      p.lnb.low_lo = static_cast<uint32_t>(one_in(10) ? 0 : between(1, one_in(8) ? UINT32_MAX : 11300000));
      // The high oscillator and the switch frequency are drawn independently, so a high oscillator
      // without a switch frequency turns up, a combination the parser rejects.
      p.lnb.high_lo = static_cast<uint32_t>(one_in(2) ? 0 : between(1, 11300000));
      p.lnb.switch_freq = static_cast<uint32_t>(one_in(2) ? 0 : between(1, 12750000));
    }
    return p;
  }

  // Service and provider names with the characters a URL must escape, and now and then none.
  std::string name() {
    // The colon matters most here: it separates URL fields, so an unescaped one would shift
    // everything after the name.
    static const char *const pieces[] = {"News", "Sport", " ", ":", ".", "%", "/", "(", ")", "+", "_", "é",
                                         "\x01", "&", "?", "\\", "|", "HD", "1", "-", "ü", "\"", "<", "*"};
    std::string out;
    int count = static_cast<int>(between(0, 8));
    for (int i = 0; i < count; i++) out += pieces[between(0, static_cast<int64_t>(std::size(pieces)) - 1)];
    return out;
  }

 private:
  int64_t typical_frequency(int system) {
    switch (system) {
      case 0:
      case 5:
      case 6:
        return between(3400000, 12750000);  // kHz
      default:
        return between(47000000, 870000000);  // Hz
    }
  }

  // All draws share this engine. Adding, removing or reordering one changes the later records for
  // the same seed.
  std::mt19937_64 rng_;
};

// Builds the URL through a temporary channel. The transponder pointer refers to a local copy,
// because the record is const, so the channel must be freed before this function returns and must
// not own that copy. The names are heap copies left to the channel. A null provider means the
// channel has none.
std::string url_of(const dvb_tune_params &record, const std::string &service, const std::string *provider) {
  dvb_tune_params transponder = record;
  dvb_channel *channel = dvb_channel_create();
  channel->transponder = &transponder;
  channel->service_id = record.service_id;
  channel->service_name = strdup(service.c_str());
  channel->provider_name = provider != nullptr ? strdup(provider->c_str()) : nullptr;
  str_buf buf{};
  build_channel_url(channel, &buf);
  dvb_channel_free(channel);
  // The text taken from the buffer belongs to this function, so it is copied into the string
  // before being freed.
  char *text = chansweep::str_buf_take_cstr(&buf);
  std::string url = text;
  free(text);
  return url;
}

struct Outcome {
  int result;
  dvb_tune_params parsed;
  std::string err;
};

// Captures standard error around one parse. Googletest allows one such capture at a time, so this
// must not be called while another is open; the random test therefore calls dvb_parse_url
// directly.
Outcome parse(const std::string &url) {
  Outcome outcome{};
  CaptureStderr();
  outcome.result = dvb_parse_url(url.c_str(), &outcome.parsed);
  outcome.err = GetCapturedStderr();
  return outcome;
}

// Each record goes through the builder and the parser, and the result is compared with what the
// loss table predicts, not with the record itself. Mismatches are collected, so one message gives
// their number and the first example.
TEST(UrlRoundTrip, RandomRecordsComeBackButForTheTabledLosses) {
  const uint64_t seed = 0x5eed2026;
  RecordGenerator gen(seed);
  // One counter per rule, in the order of url_losses(); the check at the end uses the same index
  // for both.
  std::vector<int> fired(url_losses().size());
  std::map<int, std::pair<int, int>> outcomes;  // delivery system -> (read back, unreadable)
  std::vector<std::string> failed;              // URLs whose outcome differs from the table's
  CaptureStderr();                              // the builder's and the parser's lines
  for (int system : kDeliverySystems) {
    for (int i = 0; i < 2000; i++) {
      dvb_tune_params record = gen.record(system);
      std::string service = gen.name();
      std::string provider = gen.name();
      // The provider is drawn even when it is then dropped, so this choice does not alter how many
      // draws a record uses.
      std::string url = url_of(record, service, gen.one_in(4) ? nullptr : &provider);
      std::optional<dvb_tune_params> expected = expected_after_round_trip(record, &fired);
      dvb_tune_params parsed;
      int result = dvb_parse_url(url.c_str(), &parsed);
      // No expected record means the URL must be refused. The parsed record is then not examined,
      // as it may be only partly filled.
      if (!expected) {
        outcomes[system].second++;
        if (result != 0) failed.push_back("expected unreadable: " + url);
      } else {
        outcomes[system].first++;
        if (result != 1) {
          failed.push_back("unreadable: " + url);
        } else if (std::string diff = record_diff(*expected, parsed); !diff.empty()) {
          failed.push_back(url + "\n" + diff);
        }
      }
    }
  }
  GetCapturedStderr();
  // The streamed text is evaluated only on failure, so front() is not reached on an empty vector.
  EXPECT_TRUE(failed.empty()) << failed.size() << " records (seed " << seed << "), the first:\n" << failed.front();
  // The generator reached every rule, and every delivery system both ways.
  for (size_t i = 0; i < fired.size(); i++) EXPECT_GT(fired[i], 0) << loss_table_row(url_losses()[i]);
  for (int system : kDeliverySystems) {
    // Indexing the map creates a 0, 0 pair for a system that is absent, which fails these checks
    // as it should.
    EXPECT_GT(outcomes[system].first, 0) << "no readable URL for delivery system " << system;
    EXPECT_GT(outcomes[system].second, 0) << "no unreadable URL for delivery system " << system;
  }
}

// The two cases a plain reading of the grammar leaves unreadable: cable bandwidths outside bw_list
// and the J.83B code rate and inversion. Both read back exactly.
TEST(UrlRoundTrip, CableBandwidthsAndJ83bCodeRatesAndInversionsComeBackEqual) {
  for (int bandwidth = 0; bandwidth <= 6; bandwidth++) {
    dvb_tune_params record;
    memset(&record, 0, sizeof record);
    record.delivery_system = DVB_SYS_DVBC_ANNEX_A;
    record.frequency = 346000000;
    record.bandwidth = bandwidth;
    record.modulation = DVB_QAM_256;
    record.symbol_rate = 6875000;
    // The parser stores these two AUTO values when a cable URL has no such tokens, which leaves
    // the bandwidth as the one thing that varies.
    record.code_rate = DVB_FEC_AUTO;
    record.inversion = DVB_INVERSION_AUTO;
    Outcome outcome = parse(url_of(record, "C", nullptr));
    ASSERT_EQ(outcome.result, 1) << outcome.err;
    EXPECT_EQ(record_diff(record, outcome.parsed), "") << bandwidth;
  }
  // Rate 0 cannot travel as FEC_NONE, which the parser refuses; it has to come back from a URL
  // without a rate token.
  for (int code_rate : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 0}) {
    for (int inversion : {0, 1}) {
      dvb_tune_params record;
      memset(&record, 0, sizeof record);
      record.delivery_system = DVB_SYS_DVBC_ANNEX_B;
      record.frequency = 57000000;
      record.bandwidth = DVB_BW_6;
      record.modulation = DVB_QAM_64;
      record.symbol_rate = 5056941;
      record.code_rate = code_rate;
      record.inversion = inversion;
      Outcome outcome = parse(url_of(record, "B", nullptr));
      ASSERT_EQ(outcome.result, 1) << outcome.err;
      EXPECT_EQ(record_diff(record, outcome.parsed), "") << code_rate << " " << inversion;
    }
  }
}

// A record the parser made from a J.83B URL goes through the builder and back unchanged.
TEST(UrlRoundTrip, AParsedJ83bRecordReadsBackUnchanged) {
  Outcome first = parse("dvb:///x:57000000:B:QAM_256:5360537:1:2:3:.ts");
  ASSERT_EQ(first.result, 1);
  std::string url = url_of(first.parsed, "x", nullptr);
  // The text gains INVERSION_OFF, since the missing token was read as 0 and the builder spells
  // that out. Rate 0 stays unwritten. The URLs differ while the records agree.
  EXPECT_EQ(url, "dvb:///x:57000000:B:QAM_256:5360537:INVERSION_OFF:1:2:3:.ts");
  Outcome second = parse(url);
  ASSERT_EQ(second.result, 1) << second.err;
  EXPECT_EQ(record_diff(first.parsed, second.parsed), "");
}

// Compares the rows as exact text in both directions, so a rule missing from the document and a
// documented row without a rule both fail. Order and repeated rows are not checked.
TEST(UrlRoundTrip, TheDocumentHoldsTheSameTable) {
  std::string doc = chansweep::test::read_file(chansweep::test::source_dir() + "/dvb/tuning/URL_ROUND_TRIP.md");
  std::vector<std::string> documented;
  for (const std::string &line : chansweep::test::lines_of(doc)) {
    // A table row counts when a digit follows the opening bar and space, which skips headings and
    // rulers. The cast keeps isdigit defined for bytes above 127.
    if (line.size() > 2 && line.compare(0, 2, "| ") == 0 && isdigit(static_cast<unsigned char>(line[2]))) {
      documented.push_back(line);
    }
  }
  std::vector<std::string> rows;
  for (const auto &loss : url_losses()) rows.push_back(loss_table_row(loss));
  for (const std::string &row : rows) {
    EXPECT_NE(std::find(documented.begin(), documented.end(), row), documented.end()) << "missing row:\n" << row;
  }
  for (const std::string &line : documented) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end()) << "row without a rule:\n" << line;
  }
}

}  // namespace
