// Channel URL output: the text of each channel, sorting, unique names and the DVB-C scanning cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "dvb/scan/url_output.h"
#include "dvb/si/si_parser.h"
#include "dvb/tuning/url.h"
#include "dvb/tuning/url.hpp"
#include "dvb/tuning/lnb.h"
#include "tests/support/test_env.hpp"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Keeps a null name null, so that a missing name and an empty one can be tested apart.
char *copy_or_null(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// The names are copied but the tuning parameters are only pointed to, so tp must outlive the
// channel and stays with the caller. A null tp makes a channel that is written as a test line.
dvb_channel *make_channel(dvb_tune_params *tp, int service_id, const char *service, const char *provider) {
  dvb_channel *c = dvb_channel_create();
  c->transponder = tp;
  c->service_id = service_id;
  c->service_name = copy_or_null(service);
  c->provider_name = copy_or_null(provider);
  return c;
}

// A list linked both ways, freed at the end of the test.
struct Channels {
  dvb_channel *head = nullptr;
  // Used only while adding. Building the URLs re-sorts the list and updates head alone, so no
  // channel should be added after that.
  dvb_channel *tail = nullptr;
  void add(dvb_channel *c) {
    c->prev = tail;
    if (tail != nullptr) {
      tail->next = c;
    } else {
      head = c;
    }
    tail = c;
  }
  // Walks from head along next, so it also frees a list whose order has been changed.
  ~Channels() {
    while (head != nullptr) {
      dvb_channel *next = head->next;
      dvb_channel_free(head);
      head = next;
    }
  }
};

// The buffer starts out zeroed, which is its empty state. Taking the text hands over its memory,
// which is copied into a string and then freed here.
std::string text_of(const dvb_channel *channel) {
  str_buf buf{};
  build_channel_url(channel, &buf);
  char *text = chansweep::str_buf_take_cstr(&buf);
  std::string out = text;
  free(text);
  return out;
}

// Compares the end of each line, so whatever the logger puts in front of a message does not
// matter.
bool has_log_line(const std::string &err, const std::string &message) {
  for (const std::string &line : chansweep::test::lines_of(err)) {
    // The length is checked first because the subtraction is unsigned: a line shorter than the
    // message would otherwise give a huge start position.
    if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0) {
      return true;
    }
  }
  return false;
}

// A record in which the listed settings are automatic and the rest is zero. Bandwidth is among the
// zeros and comes out as BW_8 in terrestrial URLs. The ids 8916 and 1 reappear near the end of
// each URL, before the service id.
dvb_tune_params base(int system) {
  dvb_tune_params p;
  memset(&p, 0, sizeof p);
  p.delivery_system = system;
  p.inversion = DVB_INVERSION_AUTO;
  p.code_rate_hp = DVB_FEC_AUTO;
  p.code_rate_lp = DVB_FEC_AUTO;
  p.modulation = DVB_QAM_AUTO;
  p.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
  p.guard_interval = DVB_GUARD_INTERVAL_AUTO;
  p.hierarchy_information = DVB_HIERARCHY_AUTO;
  p.rolloff = DVB_ROLLOFF_AUTO;
  p.original_network_id = 8916;
  p.transport_stream_id = 1;
  return p;
}

// The fill runs after the defaults, so a case names only the fields in which it differs from them.
dvb_tune_params with(int system, const std::function<void(dvb_tune_params &)> &fill) {
  dvb_tune_params p = base(system);
  fill(p);
  return p;
}

TEST(ChannelUrl, WritesTheTokensOfEachDeliverySystem) {
  struct Case {
    dvb_tune_params tp;
    const char *text;
  };
  // Each URL starts with the display name and frequency and ends with network, transport stream
  // and service id. The tokens between depend on the delivery system, and so does the treatment of
  // automatic values: some are left out, others are written by name. The cases pin down which is
  // which, field by field.
  const Case cases[] = {
      {with(DVB_SYS_DVBT,
            [](auto &p) {
              // The automatic LP code rate is written because an HP rate is set; the automatic
              // mode, guard interval and hierarchy leave no token at all.
              p.frequency = 474000000;
              p.code_rate_hp = DVB_FEC_2_3;
              p.modulation = DVB_QAM_64;
            }),
       "dvb:///News (Prov):474000000:T:BW_8:FEC_2_3:FEC_AUTO:QAM_64:8916:1:101:.ts"},
      {with(DVB_SYS_DVBT2,
            [](auto &p) {
              // T2 differs from T in two places: ", T2" joins the provider in the display name,
              // and the PLP id, here 0, follows the system token.
              p.frequency = 474000000;
              p.code_rate_hp = DVB_FEC_2_3;
              p.modulation = DVB_QAM_64;
            }),
       "dvb:///News (Prov, T2):474000000:T2:0:BW_8:FEC_2_3:FEC_AUTO:QAM_64:8916:1:101:.ts"},
      {with(DVB_SYS_DVBT2,
            [](auto &p) {
              // The PLP id 255 is written like any other number. The automatic modulation is left
              // out, while mode, guard interval and hierarchy are set and follow in that order.
              p.frequency = 690000000;
              p.plp_id = 255;
              p.bandwidth = DVB_BW_5;
              p.code_rate_lp = DVB_FEC_3_4;  // without an HP code rate no code rate is written
              p.transmission_mode = DVB_TRANSMISSION_MODE_8K;
              p.guard_interval = DVB_GUARD_INTERVAL_1_32;
              p.hierarchy_information = DVB_HIERARCHY_4;
            }),
       "dvb:///News (Prov, T2):690000000:T2:255:BW_5:TRANSMISSION_MODE_8K:GUARD_INTERVAL_1_32:HIERARCHY_4:"
       "8916:1:101:.ts"},
      {with(DVB_SYS_DVBT,
            [](auto &p) {
              // A terrestrial URL has no automatic bandwidth: BW_AUTO becomes BW_8. The LP rate
              // FEC_NONE is written as FEC_AUTO, and hierarchy NONE is left out just like AUTO.
              p.frequency = 474000000;
              p.bandwidth = DVB_BW_AUTO;
              p.code_rate_hp = DVB_FEC_3_4;
              p.code_rate_lp = DVB_FEC_NONE;
              p.hierarchy_information = DVB_HIERARCHY_NONE;
            }),
       "dvb:///News (Prov):474000000:T:BW_8:FEC_3_4:FEC_AUTO:8916:1:101:.ts"},
      {with(DVB_SYS_DVBC_ANNEX_A,
            [](auto &p) {
              // For cable, BW_AUTO keeps its own name, unlike the terrestrial case above. The
              // automatic code rate is left out.
              p.frequency = 346000000;
              p.bandwidth = DVB_BW_AUTO;
              p.modulation = DVB_QAM_256;
              p.symbol_rate = 6875000;
              p.code_rate = DVB_FEC_AUTO;
            }),
       "dvb:///News (Prov):346000000:C:BW_AUTO:QAM_256:6875000:8916:1:101:.ts"},
      {with(DVB_SYS_DVBC_ANNEX_A,
            [](auto &p) {
              // Inversion has a token only when it is set to on or off, and it comes after the
              // symbol rate.
              p.frequency = 346000000;
              p.bandwidth = DVB_BW_10;
              p.modulation = DVB_QAM_64;
              p.symbol_rate = 6900000;
              p.inversion = DVB_INVERSION_ON;
            }),
       "dvb:///News (Prov):346000000:C:BW_10:QAM_64:6900000:INVERSION_ON:8916:1:101:.ts"},
      {with(DVB_SYS_DVBC_ANNEX_A,
            [](auto &p) {
              // Here the automatic modulation is written, where a terrestrial URL drops it. With
              // both present, the code rate comes before the inversion.
              p.frequency = 346000000;
              p.bandwidth = DVB_BW_1_712;
              p.symbol_rate = 6900000;
              p.code_rate = DVB_FEC_3_4;
              p.inversion = DVB_INVERSION_OFF;
            }),
       "dvb:///News (Prov):346000000:C:BW_1_712:QAM_AUTO:6900000:FEC_3_4:INVERSION_OFF:8916:1:101:.ts"},
      {with(DVB_SYS_DVBC_ANNEX_A,
            [](auto &p) {
              // A bandwidth value without a name falls back to BW_AUTO, the cable default.
              p.frequency = 346000000;
              p.bandwidth = 9;
              p.symbol_rate = 6900000;
            }),
       "dvb:///News (Prov):346000000:C:BW_AUTO:QAM_AUTO:6900000:8916:1:101:.ts"},
      // A J.83B record as the parser leaves it: FEC_NONE, INVERSION_OFF.
      {with(DVB_SYS_DVBC_ANNEX_B,
            [](auto &p) {
              // Annex B has no bandwidth token, even though the record holds BW_6. FEC_NONE is
              // left out, but INVERSION_OFF is a real setting and is written.
              p.frequency = 57000000;
              p.bandwidth = DVB_BW_6;
              p.modulation = DVB_QAM_256;
              p.symbol_rate = 5360537;
              p.code_rate = DVB_FEC_NONE;
              p.inversion = DVB_INVERSION_OFF;
            }),
       "dvb:///News (Prov):57000000:B:QAM_256:5360537:INVERSION_OFF:8916:1:101:.ts"},
      {with(DVB_SYS_DVBC_ANNEX_B,
            [](auto &p) {
              // The reverse of the case above: a real code rate is written and the automatic
              // inversion is left out.
              p.frequency = 57000000;
              p.modulation = DVB_QAM_64;
              p.symbol_rate = 5056941;
              p.code_rate = DVB_FEC_5_6;
            }),
       "dvb:///News (Prov):57000000:B:QAM_64:5056941:FEC_5_6:8916:1:101:.ts"},
      {with(DVB_SYS_DVBS2,
            [](auto &p) {
              // Satellite frequencies are in kHz, so this is 11.727 GHz. The LNB taken from the
              // table has a name, which is written in place of its oscillator values; the 0 after
              // it is the polarization.
              p.frequency = 11727000;
              p.lnb = *lnb_get_by_ndx(0);
              p.modulation = DVB_PSK_8;
              p.symbol_rate = 27500000;
              p.code_rate = DVB_FEC_3_4;
              p.rolloff = DVB_ROLLOFF_35;
            }),
       "dvb:///News (Prov):11727000:S2:UNIVERSAL:0:8PSK:27500000:FEC_3_4:ROLLOFF_35:8916:1:101:.ts"},
      {with(DVB_SYS_DVBS,
            [](auto &p) {
              // An LNB without a name is written as three numbers: low oscillator, high oscillator
              // and switch frequency.
              p.frequency = 11727000;
              p.lnb.low_lo = 9750000;
              p.lnb.high_lo = 10600000;
              p.lnb.switch_freq = 11700000;
              p.polarization = 1;
              p.modulation = DVB_QAM_16;  // anything but QPSK is written as 8PSK
              p.symbol_rate = 27500000;
              p.code_rate = DVB_FEC_NONE;  // written with the default's name
              // The switch position, voltage, tone and satellite position are set to show that
              // none of them reaches the URL. The automatic rolloff is left out as well.
              p.switch_pos = DVB_LNB_3;
              p.voltage_mode = DVB_VOLTAGE_MODE_18V;
              p.tone_mode = DVB_TONE_MODE_ON;
              p.sat = 2304;
            }),
       "dvb:///News (Prov):11727000:S:9750000,10600000,11700000:1:8PSK:27500000:FEC_AUTO:8916:1:101:.ts"},
      {with(DVB_SYS_UNDEFINED,
            [](auto &p) {
              // An undefined system gets the satellite form without a system token. With only the
              // low oscillator set, the LNB shrinks to that single number.
              p.frequency = 11727000;
              p.lnb.low_lo = 10750000;
              p.modulation = DVB_QPSK;
              p.symbol_rate = 27500000;
              p.code_rate = DVB_FEC_7_8;
              p.rolloff = DVB_ROLLOFF_20;
            }),
       "dvb:///News (Prov):11727000:10750000:0:QPSK:27500000:FEC_7_8:ROLLOFF_20:8916:1:101:.ts"},
      {with(DVB_SYS_DVBS,
            [](auto &p) {
              // A switch frequency alone is enough to bring back the three-number form, with the
              // missing high oscillator as 0. The symbol rate is written even when it is 0.
              p.frequency = 11727000;
              p.lnb.low_lo = 9750000;
              p.lnb.switch_freq = 11700000;
              p.modulation = DVB_QPSK;
              p.code_rate = DVB_FEC_3_5;
            }),
       "dvb:///News (Prov):11727000:S:9750000,0,11700000:0:QPSK:0:FEC_3_5:8916:1:101:.ts"},
      {with(DVB_SYS_ATSC,
            [](auto &p) {
              // This system shares the satellite form without a system token: LNB 0, polarization
              // 0, then 8PSK for a modulation other than QPSK, symbol rate 0 and FEC_AUTO.
              p.frequency = 57000000;
              p.modulation = DVB_VSB_8;
              p.code_rate = DVB_FEC_NONE;
            }),
       "dvb:///News (Prov):57000000:0:0:8PSK:0:FEC_AUTO:8916:1:101:.ts"},
      {with(DVB_SYS_DVBC_ANNEX_C,
            [](auto &p) {
              // The same form again; QPSK is the one modulation that keeps its name here.
              p.frequency = 346000000;
              p.modulation = DVB_QPSK;
              p.code_rate = DVB_FEC_AUTO;
            }),
       "dvb:///News (Prov):346000000:0:0:QPSK:0:FEC_AUTO:8916:1:101:.ts"},
  };
  for (const Case &c : cases) {
    // The table is const while a channel holds a pointer to changeable parameters, so each case
    // works on a copy.
    dvb_tune_params tp = c.tp;
    dvb_channel *channel = make_channel(&tp, 101, "News", "Prov");
    EXPECT_EQ(text_of(channel), c.text);
    dvb_channel_free(channel);
  }
}

TEST(ChannelUrl, EscapesTheDisplayNameAndReportsMissingNames) {
  dvb_tune_params tp = with(DVB_SYS_DVBT, [](auto &p) { p.frequency = 474000000; });
  struct Case {
    const char *service;
    const char *provider;
    const char *text;
    const char *logged;
  };
  // Colon, dot and slash are escaped as %3a, %2e and %2f, while spaces, plus signs and brackets
  // stay as they are. Null and empty names are treated alike. A missing provider drops the
  // brackets; a missing service name gives "service_" and the id, and then the provider is dropped
  // too. The log names the frequency and the service id.
  const Case cases[] = {
      {"A:B", "P.1", "dvb:///A%3aB (P%2e1):474000000:T:BW_8:8916:1:7:.ts", nullptr},
      {"Sport+ (HD)", "Prov/2", "dvb:///Sport+ (HD) (Prov%2f2):474000000:T:BW_8:8916:1:7:.ts", nullptr},
      {"News", nullptr, "dvb:///News:474000000:T:BW_8:8916:1:7:.ts", "provider_name == NULL 474000000 : 7"},
      {"News", "", "dvb:///News:474000000:T:BW_8:8916:1:7:.ts", "provider_name == NULL 474000000 : 7"},
      {nullptr, "Prov", "dvb:///service_7:474000000:T:BW_8:8916:1:7:.ts", "service_name == NULL 474000000 : 7"},
      {"", "Prov", "dvb:///service_7:474000000:T:BW_8:8916:1:7:.ts", "service_name == NULL 474000000 : 7"},
  };
  for (const Case &c : cases) {
    dvb_channel *channel = make_channel(&tp, 7, c.service, c.provider);
    CaptureStderr();
    EXPECT_EQ(text_of(channel), c.text);
    std::string err = GetCapturedStderr();
    // With both names present nothing at all may be logged.
    if (c.logged == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(has_log_line(err, c.logged)) << err;
    }
    dvb_channel_free(channel);
  }
}

TEST(ChannelUrl, CutsTheDisplayNameTo255BytesButNeverALoneServiceName) {
  dvb_tune_params tp = with(DVB_SYS_DVBT, [](auto &p) { p.frequency = 474000000; });
  std::string service(200, 'S');
  std::string provider(100, 'P');
  dvb_channel *cut = make_channel(&tp, 7, service.c_str(), provider.c_str());
  // The full text would be 200 + 2 + 100 bytes and a closing bracket. Cut to 255, it keeps the 200
  // S, the two bytes " (" and 53 of the P, and loses the bracket.
  std::string display = service + " (" + provider;
  EXPECT_EQ(text_of(cut), "dvb:///" + display.substr(0, 255) + ":474000000:T:BW_8:8916:1:7:.ts");
  dvb_channel_free(cut);

  // A long name of its own (escaped to three times its length) is kept whole, so the URL still
  // reads back: the name token never swallows the frequency.
  std::string dots(700, '.');
  // Each of the 700 dots becomes three bytes, so the name token is 2100 bytes long.
  dvb_channel *whole = make_channel(&tp, 7, dots.c_str(), nullptr);
  // The missing provider is logged when the URL is built, so the capture covers both building and
  // parsing.
  CaptureStderr();
  std::string text = text_of(whole);
  dvb_tune_params parsed;
  int result = dvb_parse_url(text.c_str(), &parsed);
  GetCapturedStderr();
  std::string escaped;
  for (size_t i = 0; i < dots.size(); i++) escaped += "%2e";
  EXPECT_EQ(text, "dvb:///" + escaped + ":474000000:T:BW_8:8916:1:7:.ts");
  EXPECT_EQ(result, 1);
  // The frequency directly follows the name, so it would be the first value to go wrong if the
  // name were not read to its end.
  EXPECT_EQ(parsed.frequency, 474000000u);
  dvb_channel_free(whole);
}

TEST(ChannelUrl, WritesATestLineWithoutTuningParameters) {
  dvb_channel *named = make_channel(nullptr, 101, "News", "Prov");
  EXPECT_EQ(text_of(named), "test: '101' 'Prov' 'News'");
  dvb_channel_free(named);
  dvb_channel *unnamed = make_channel(nullptr, -3, nullptr, "");
  EXPECT_EQ(text_of(unnamed), "test: '-3' '' '{null}'");
  dvb_channel_free(unnamed);
}

TEST(ChannelUrl, AppendsListNamesAndInversions) {
  struct Case {
    const dvb_param_list_entry *list;
    int value;
    int default_value;
    const char *text;
  };
  // Every token ends with its colon. A value without a name of its own, such as 42, gets the name
  // of the default passed in. HIERARCHY_NONE does have a name here, so leaving it out of a URL is
  // the decision of the URL builder and not of this function.
  const Case cases[] = {
      {chansweep::fec_list, DVB_FEC_6_7, DVB_FEC_AUTO, "FEC_6_7:"},
      {chansweep::fec_list, DVB_FEC_NONE, DVB_FEC_AUTO, "FEC_AUTO:"},  // FEC_AUTO comes first in the list
      {chansweep::fec_list, 42, DVB_FEC_AUTO, "FEC_AUTO:"},
      {chansweep::bw_list, DVB_BW_AUTO, DVB_BW_8, "BW_8:"},
      {chansweep::bw_list, DVB_BW_7, DVB_BW_8, "BW_7:"},
      {chansweep::constellation_list, DVB_QAM_AUTO, DVB_QAM_AUTO, "QAM_AUTO:"},
      {chansweep::hierarchy_list, DVB_HIERARCHY_NONE, DVB_HIERARCHY_AUTO, "HIERARCHY_NONE:"},
  };
  for (const Case &c : cases) {
    str_buf buf{};
    dvb_url_append_param(&buf, c.list, c.value, c.default_value);
    char *text = chansweep::str_buf_take_cstr(&buf);
    EXPECT_STREQ(text, c.text) << c.value;
    free(text);
  }
  // On and off write a token. The automatic value 2 and the unknown value 7 both write nothing and
  // differ only in the log.
  const std::pair<int, const char *> inversions[] = {{1, "INVERSION_ON:"}, {0, "INVERSION_OFF:"}, {2, ""}, {7, ""}};
  for (const auto &[value, expected] : inversions) {
    str_buf buf{};
    CaptureStderr();
    dvb_url_append_inversion(&buf, value);
    std::string err = GetCapturedStderr();
    char *text = chansweep::str_buf_take_cstr(&buf);
    EXPECT_STREQ(text, expected) << value;
    free(text);
    // Holds in both directions: 7 must be reported, and the other three values must not be.
    EXPECT_EQ(has_log_line(err, "INTERNAL ERROR: Unrecognized INVERSION value 7"), value == 7) << err;
  }
}

// Builds the URLs of a list and returns the output lines as copies. The log is always captured and
// is handed on only when the caller asks for it.
std::vector<std::string> build(Channels &channels, std::string *err = nullptr) {
  string_array *results = string_array_create_empty();
  CaptureStderr();
  // Takes the address of head because sorting may put another channel first.
  dvb_scan_build_channel_urls(&channels.head, results);
  std::string captured = GetCapturedStderr();
  if (err != nullptr) *err = captured;
  std::vector<std::string> out;
  for (int i = 0; i < results->size; i++) out.emplace_back(results->items[i]);
  string_array_free(results);
  return out;
}

// Besides collecting the names, checks what a build must leave behind: prev links that match the
// next links, and no URL text still attached to a channel.
std::vector<std::string> names_in_list_order(const Channels &channels) {
  std::vector<std::string> out;
  const dvb_channel *last = nullptr;
  for (const dvb_channel *c = channels.head; c != nullptr; c = c->next) {
    EXPECT_EQ(c->prev, last);
    EXPECT_EQ(c->url, nullptr);
    out.emplace_back(c->service_name != nullptr ? c->service_name : "(none)");
    last = c;
  }
  return out;
}

TEST(ChannelUrlList, SortsByTextAndMakesNamesUnique) {
  dvb_tune_params tp = with(DVB_SYS_DVBT, [](auto &p) { p.frequency = 474000000; });
  Channels channels;
  // Added with the ids 30, 10 and 20. The names are equal, so the URL texts first differ at the
  // service id, and the ids decide the order.
  channels.add(make_channel(&tp, 30, "A", "P"));
  channels.add(make_channel(&tp, 10, "A", "P"));
  channels.add(make_channel(&tp, 20, "A", "P"));
  std::string err;
  std::vector<std::string> lines = build(channels, &err);
  // Numbering follows the sorted order: the first keeps its name, the next ones get _1 and _2.
  EXPECT_EQ(lines, (std::vector<std::string>{"dvb:///A (P):474000000:T:BW_8:8916:1:10:.ts",
                                             "dvb:///A_1 (P):474000000:T:BW_8:8916:1:20:.ts",
                                             "dvb:///A_2 (P):474000000:T:BW_8:8916:1:30:.ts"}));
  EXPECT_TRUE(has_log_line(err, "Scanning finished. Found 3 channels.")) << err;
  // The new names are stored in the channels themselves, not only written into the output.
  EXPECT_EQ(names_in_list_order(channels), (std::vector<std::string>{"A", "A_1", "A_2"}));
  EXPECT_EQ(channels.head->service_id, 10);
}

TEST(ChannelUrlList, ARenamedChannelMayTakeTheNameOfALaterOne) {
  dvb_tune_params tp = with(DVB_SYS_DVBT, [](auto &p) { p.frequency = 474000000; });
  Channels channels;
  channels.add(make_channel(&tp, 4, "A_1", "P"));
  channels.add(make_channel(&tp, 1, "A", "P"));
  channels.add(make_channel(&tp, 2, "A", "P"));
  channels.add(make_channel(&tp, 3, "A", "P"));
  std::vector<std::string> lines = build(channels);
  // Names are made unique after sorting. A space sorts before an underscore, so the three "A" come
  // first and take A, A_1 and A_2. The channel that was called A_1 from the start then finds its
  // name taken and becomes A_1_1. The lines are not sorted again.
  EXPECT_EQ(lines, (std::vector<std::string>{"dvb:///A (P):474000000:T:BW_8:8916:1:1:.ts",
                                             "dvb:///A_1 (P):474000000:T:BW_8:8916:1:2:.ts",
                                             "dvb:///A_2 (P):474000000:T:BW_8:8916:1:3:.ts",
                                             "dvb:///A_1_1 (P):474000000:T:BW_8:8916:1:4:.ts"}));
}

TEST(ChannelUrlList, KeepsTheOrderOfEqualTextsAndLeavesUnnamedChannelsUnnamed) {
  dvb_tune_params tp = with(DVB_SYS_DVBT, [](auto &p) { p.frequency = 474000000; });
  Channels channels;
  // The pointers are kept so that the order can be checked by identity; the two texts are equal
  // and could not show it.
  dvb_channel *first = make_channel(&tp, 5, "", "P");
  dvb_channel *second = make_channel(&tp, 5, nullptr, "Q");
  channels.add(make_channel(&tp, 9, "Z", "P"));
  channels.add(first);
  channels.add(second);
  std::vector<std::string> lines = build(channels);
  EXPECT_EQ(lines, (std::vector<std::string>{"dvb:///Z (P):474000000:T:BW_8:8916:1:9:.ts",
                                             "dvb:///service_5:474000000:T:BW_8:8916:1:5:.ts",
                                             "dvb:///service_5:474000000:T:BW_8:8916:1:5:.ts"}));
  ASSERT_NE(channels.head->next, nullptr);
  EXPECT_EQ(channels.head->next, first);  // equal texts keep their order
  EXPECT_EQ(channels.head->next->next, second);
  EXPECT_STREQ(first->service_name, "");
  EXPECT_EQ(second->service_name, nullptr);
}

TEST(ChannelUrlList, SortsTestLinesAndReportsAnEmptyList) {
  Channels channels;
  channels.add(make_channel(nullptr, 102, "Sport", "Prov"));
  channels.add(make_channel(nullptr, 101, "News", "Prov"));
  // Channels without tuning parameters are sorted by their text as well, so id 101 moves ahead of
  // 102.
  EXPECT_EQ(build(channels), (std::vector<std::string>{"test: '101' 'Prov' 'News'", "test: '102' 'Prov' 'Sport'"}));
  // An empty list has a null head; it gives no lines and a log message of its own.
  Channels none;
  std::string err;
  EXPECT_TRUE(build(none, &err).empty());
  EXPECT_TRUE(has_log_line(err, "Scanning finished. No channels have been found.")) << err;
}

TEST(ChannelUrlList, TheCacheFileReplacesTheOutputOnce) {
  chansweep::test::write_rooted_file("/config/dvb_c_scanning_cache.m3u",
                                     "#EXTM3U\n\ndvb:///One:346000000:C:BW_8:QAM_256:6875000:1:2:3:.ts\r\n" +
                                         std::string(1200, 'x') + "\n" + std::string(999, 'y') + "\n" +
                                         std::string("NUL \0 inside\n", 13) +
                                         "escape \x1b[2J\ntab\tand \xC3\xA9\nlast line without newline");
  dvb_tune_params tp = with(DVB_SYS_DVBC_ANNEX_A, [](auto &p) { p.frequency = 346000000; });
  Channels channels;
  for (int i = 0; i < 5; i++) channels.add(make_channel(&tp, i, "A", "P"));
  std::string err;
  std::vector<std::string> lines = build(channels, &err);
  EXPECT_TRUE(has_log_line(err, "Scanning finished (5). Activating cache.")) << err;
  // Lines are copied whole or not at all: a line longer than 999 bytes, or one holding a NUL or
  // a control byte, is refused with its number.
  EXPECT_EQ(lines, (std::vector<std::string>{"#EXTM3U", "", "dvb:///One:346000000:C:BW_8:QAM_256:6875000:1:2:3:.ts",
                                             std::string(999, 'y'), "tab\tand \xC3\xA9", "last line without newline"}));
  EXPECT_TRUE(has_log_line(err, "Cache file line 4 is longer than 999 bytes; skipped.")) << err;
  EXPECT_TRUE(has_log_line(err, "Cache file line 6 holds a NUL or control byte; skipped.")) << err;
  EXPECT_TRUE(has_log_line(err, "Cache file line 7 holds a NUL or control byte; skipped.")) << err;
  // The five channels all keep the name "A", which shows that renaming is skipped when the cache
  // supplies the output.
  EXPECT_EQ(names_in_list_order(channels), (std::vector<std::string>{"A", "A", "A", "A", "A"}));
  for (int transponder = 2; transponder <= 5; transponder++) {  // the later transponders of a scan
    // Neither the cache nor the channels' own URLs are written again, so the output of the whole
    // scan holds the cached lines once.
    EXPECT_TRUE(build(channels, &err).empty());
    EXPECT_FALSE(has_log_line(err, "Activating cache.")) << err;
  }
}

// A FIFO without a writer in place of the cache file exists, so it takes over the output; it
// reads as empty instead of holding the scan until someone writes to it.
TEST(ChannelUrlList, ACacheThatIsNoRegularFileIsRefusedWithoutBlocking) {
  const std::string cache = chansweep::test::rooted("/config/dvb_c_scanning_cache.m3u");
  // mkfifo fails if the path exists, so a file left there by another test has to go first. The
  // result is ignored because there may be none.
  unlink(cache.c_str());
  ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0);
  dvb_tune_params tp = with(DVB_SYS_DVBC_ANNEX_A, [](auto &p) { p.frequency = 346000000; });
  Channels channels;
  channels.add(make_channel(&tp, 1, "A", "P"));
  std::string err;
  // Not even the channel's own URL appears: the path exists, and that alone is enough to replace
  // the output.
  EXPECT_TRUE(build(channels, &err).empty());
  EXPECT_TRUE(has_log_line(err, "Scanning finished (1). Activating cache.")) << err;
  EXPECT_TRUE(has_log_line(err, "Error opening cache file")) << err;
  // The reason is logged together with the full path, next to the general message that the file
  // could not be opened.
  EXPECT_TRUE(has_log_line(err, "Cache file \"" + cache + "\" is not a regular file")) << err;
}

}  // namespace
