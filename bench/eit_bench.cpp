// EIT extraction cost: a section of new events (decoded into the EPG cache) against the same
// section broadcast again (each event rejected by the cache's index lookup, nothing decoded).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dvb/epg/eit.h"
#include "dvb/epg/epg_cache.h"
#include "tests/support/section_builder.hpp"

namespace {

namespace tb = chansweep::test;

const char *const kKey = "8468-1-100";

tb::Bytes schedule_section() {
  std::vector<tb::EitEvent> events;
  for (unsigned i = 0; i < 8; i++) {
    const std::string name = "Programme " + std::to_string(i);
    tb::Bytes descriptors = tb::cat(
        {tb::short_event_descriptor("eng", tb::ascii(name), tb::ascii("A short summary of " + name)),
         tb::extended_event_descriptor(0, 0, "eng", {{tb::ascii("Cast"), tb::ascii("Someone, Someone else")}},
                                       tb::ascii("A longer text that tells what happens in the programme."))});
    events.push_back({100 + i, 1330855200 + 3600 * i, 3600, descriptors});
  }
  return tb::eit({0x50, 100, 1, 8468}, events, {1, 0, 0});
}

void silence_trace() {
  static FILE *sink = fopen("/dev/null", "w");
  if (sink != nullptr) stderr = sink;
  epg_cache_initialize();
}

void BM_NewEvents(benchmark::State &state) {
  silence_trace();
  const tb::Bytes section = schedule_section();
  for (auto _ : state) {
    epg_cache_clear_channel(kKey);
    dvb_parse_eit(section.data(), static_cast<int>(section.size()));
  }
  epg_cache_clear_channel(kKey);
}
BENCHMARK(BM_NewEvents);

void BM_RepeatedEvents(benchmark::State &state) {
  silence_trace();
  const tb::Bytes section = schedule_section();
  epg_cache_clear_channel(kKey);
  dvb_parse_eit(section.data(), static_cast<int>(section.size()));
  for (auto _ : state) {
    epg_cache_clear_channel("unused");  // the same cache call as in BM_NewEvents, without effect
    dvb_parse_eit(section.data(), static_cast<int>(section.size()));
  }
  epg_cache_clear_channel(kKey);
}
BENCHMARK(BM_RepeatedEvents);

}  // namespace

BENCHMARK_MAIN();
