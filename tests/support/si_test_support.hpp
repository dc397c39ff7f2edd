// Shared pieces of the SI parser tests: a parser under the virtual clock and the log lines a call
// writes. Sections come from tests/support/section_builder.hpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dvb/si/si_parser.h"
#include "dvb/si/field_reader.h"
#include "dvb/si/si.hpp"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace chansweep::si_test {

using namespace chansweep::test;
using Lines = std::vector<std::string>;

// A 12-bit length field with its reserved bits set, followed by the bytes it counts: the loops of
// hand-made bodies for broken sections.
inline Bytes length12(const Bytes &bytes) {
  return cat({u16(0xF000 | static_cast<unsigned>(bytes.size())), bytes});
}

// Section numbers for the builders.
inline SectionOptions numbered(unsigned section_number, unsigned last_section_number) {
  SectionOptions options;
  options.section_number = section_number;
  options.last_section_number = last_section_number;
  return options;
}

// The message lines written to standard error while f runs (direct writes as they are).
inline Lines stderr_lines(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return log_messages(testing::internal::GetCapturedStderr());
}

// The trace of a field the bounded reader did not have, up to the byte it names.
inline std::string missing_field(const std::string &what) {
  return "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for " + what;
}

// A live parser with a bouquet list under the virtual clock, made at monotonic time 0.
class SiParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::use_virtual();
    _current_time = 0;
    si_parser_skip_crc_for_fuzzing(false);
    parser_ = dvb_si_parser_create();
    parser_->bouquets = &bouquets_;
  }
  void TearDown() override {
    dvb_si_parser_free(parser_);
    while (bouquets_ != nullptr) {
      dvb_bouquet *next = bouquets_->next;
      dvb_bouquet_free(bouquets_);
      bouquets_ = next;
    }
  }
  // A fresh parser for the next case of a table.
  void restart() {
    TearDown();
    SetUp();
  }

  // Hands the bytes to the parser as one buffer; returns what it wrote to standard error.
  Lines feed(const Bytes &data) {
    return stderr_lines([&] { EXPECT_EQ(dvb_si_parser_next(parser_, data.data(), static_cast<int>(data.size())), 1); });
  }

  // The parser's channel of service_id, or nullptr (never creates one).
  dvb_channel *channel(int service_id) const {
    for (dvb_channel *c = parser_->channels; c != nullptr; c = c->next) {
      if (c->service_id == service_id) return c;
    }
    return nullptr;
  }
  int channel_count() const {
    int n = 0;
    for (dvb_channel *c = parser_->channels; c != nullptr; c = c->next) ++n;
    return n;
  }

  dvb_si_parser *parser_ = nullptr;
  dvb_bouquet *bouquets_ = nullptr;
};

}  // namespace chansweep::si_test
