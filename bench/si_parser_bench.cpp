// Cost of the repeated sections of a file scan: a PAT, PMT, SDT or BAT section that the parser has
// seen before, handed over again (standard error goes to /dev/null). Each iteration is one
// section; the x_crc counter is that time over the time of the section's CRC alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "dvb/si/si_parser.h"
#include "dvb/si/mpeg_utils.h"
#include "tests/support/section_builder.hpp"
#include "util/clock.hpp"

using namespace chansweep::test;

namespace {

Bytes pat_section() {
  std::vector<PatEntry> programs = {{0, 0x10}};
  for (unsigned i = 1; i <= 20; ++i) programs.push_back({i, 0x100 + i});
  return pat(1, programs);
}

Bytes pmt_section() {
  return pmt(20, 0x200, ca_descriptor(0x0B00, 0x400),
             {{0x1B, 0x201, {}}, {0x03, 0x202, {}}, {0x06, 0x203, ac3_descriptor()}, {0x06, 0x204, teletext_descriptor({{}})}});
}

Bytes sdt_section() {
  std::vector<SdtService> services;
  for (unsigned i = 1; i <= 20; ++i) {
    SdtService s;
    s.service_id = i;
    s.descriptors = service_descriptor(0x01, dvb_text("Provider"), dvb_text("Service name " + std::to_string(i)));
    services.push_back(s);
  }
  return sdt(1, 2, services);
}

Bytes bat_section() {
  std::vector<ServiceListEntry> list;
  for (unsigned i = 1; i <= 40; ++i) list.push_back({i, 0x01});
  return bat(0x1000, bouquet_name_descriptor(dvb_text("Bouquet")), {{1, 2, service_list_descriptor(list)}});
}

// Nanoseconds of one CRC over the section, measured once.
double crc_ns(const Bytes &section) {
  constexpr int kRounds = 100000;
  uint32_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    sink += mpeg_utils_calculate_crc_32(section.data(), static_cast<int>(section.size()));
    benchmark::DoNotOptimize(sink);
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / kRounds;
}

void repeated(benchmark::State &state, const Bytes &section) {
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  chansweep::clock::use_virtual();
  dvb_bouquet *bouquets = nullptr;
  dvb_si_parser *parser = dvb_si_parser_create();
  parser->bouquets = &bouquets;
  parser->offline = 1;
  const int len = static_cast<int>(section.size());
  for (int i = 0; i < 3; ++i) dvb_si_parser_next(parser, section.data(), len);  // seen, and complete
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) dvb_si_parser_next(parser, section.data(), len);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * len);
  dvb_si_parser_free(parser);
  while (bouquets != nullptr) {
    dvb_bouquet *next = bouquets->next;
    dvb_bouquet_free(bouquets);
    bouquets = next;
  }
  fclose(stderr);
  stderr = saved;
  state.counters["x_crc"] = took.count() / static_cast<double>(state.iterations()) / crc_ns(section);
}

void BM_RepeatedPat(benchmark::State &state) { repeated(state, pat_section()); }
void BM_RepeatedPmt(benchmark::State &state) { repeated(state, pmt_section()); }
void BM_RepeatedSdt(benchmark::State &state) { repeated(state, sdt_section()); }
void BM_RepeatedBat(benchmark::State &state) { repeated(state, bat_section()); }

}  // namespace

BENCHMARK(BM_RepeatedPat);
BENCHMARK(BM_RepeatedPmt);
BENCHMARK(BM_RepeatedSdt);
BENCHMARK(BM_RepeatedBat);
BENCHMARK_MAIN();
