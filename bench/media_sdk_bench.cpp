// Throughput of the media SDK stand-in's file input on a broadcast-like stream (mostly
// unrouted video packets, SI sections on the routed PIDs), against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/media_sdk.h"
#include "tests/support/section_builder.hpp"
#include "tests/support/ts_packetizer.hpp"

namespace {

using chansweep::test::Bytes;

constexpr uint32_t kTask = 44;
// Both benchmarks cut the stream into pieces of this size, so their byte rates can be compared.
// feed() copies up to this many bytes into one send buffer, so the buffers of send_pool must be at
// least as large.
constexpr uint32_t kChunk = 32768;

// About 64 MiB: per round 90 video packets and a few SI sections on PIDs 0x11 and 0x12.
const Bytes &broadcast_stream() {
  // Built once, on first use, and shared by both benchmarks, which fetch it before their timed
  // loops. The size is tested only between rounds, so the stream ends up to one round beyond 64
  // MiB.
  static const Bytes stream = [] {
    chansweep::test::TsBuilder b;
    while (b.bytes().size() < (64u << 20)) {
      // The PIDs alternate between 0x100 and 0x101, neither of which feed() routes. With the
      // 4-byte header, 184 payload bytes fill a 188-byte packet.
      for (int i = 0; i < 90; ++i) b.payload_packet(0x100 + i % 2, Bytes(184, static_cast<uint8_t>(i)));
      b.sections(0x12, {chansweep::test::short_section(0x4E, Bytes(600, 0x11)),
                        chansweep::test::short_section(0x4F, Bytes(90, 0x22))});
      b.section(0x11, chansweep::test::short_section(0x42, Bytes(300, 0x33)));
    }
    return b.bytes();
  }();
  return stream;
}

// The words are taken by value so that callers can pass a brace list. The property size is given
// in bytes, four for each word.
void set(RUA *rua, uint32_t module, uint32_t property, std::vector<uint32_t> words) {
  RUASetProperty(rua, module, property, words.data(), static_cast<uint32_t>(words.size() * 4), 0);
}

// Opens task 0 for file input with outputs 3 and 4 (PIDs 0x11 and 0x12), sends the stream in
// 32768-byte chunks and receives every buffer, as the acquisition does.
void feed(const Bytes &stream) {
  // Instance, pools and routing are set up anew in every call, so their cost is part of each timed
  // iteration.
  RUA *rua = nullptr;
  RUACreateInstance(&rua, 0);
  RUABufferPool *send_pool = nullptr;
  RUAOpenPool(rua, kTask, 10, 15, RUA_POOL_SEND, &send_pool);
  const uint32_t task_dram = RUAMalloc(rua, 0, 57, 0x60000);
  set(rua, kTask, 4421, {0, 0x50000, 16, 0, 0, 3, 128, 0, 0, task_dram, 0x60000, 0, 0, 0});
  set(rua, kTask, 4427, {0, 4});
  RUABufferPool *pools[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    // The output index sits above the low 8 bits: output 3 gives (3 << 8) | 45 = 813 and output 4
    // gives 1069.
    const uint32_t output = ((3 + i) << 8) | 45;
    const uint32_t cached = RUAMalloc(rua, 0, 57, 0x4000), uncached = RUAMalloc(rua, 0, 57, 0x2000);
    set(rua, output, 4541, {0, 0x4000, 4, 0, 64, kTask, 42, cached, 0x4000, uncached, 0x2000});
    RUAOpenPool(rua, output | 0x80000000u, 5, 14, RUA_POOL_RECEIVE, &pools[i]);
    set(rua, output, 4550, {1});
    // The entry number read here ties the next three properties together: PID 0x11 goes to mask 1
    // << 3 = 8, and PID 0x12 to 1 << 4 = 16.
    uint32_t entry = 0;
    RUAGetProperty(rua, kTask, 4439, &entry, 4);
    set(rua, kTask, 4442, {entry, 0x11 + i, 1, 6});
    set(rua, kTask, 4446, {entry, 1u << (3 + i)});
    set(rua, kTask, 4444, {entry});
  }
  set(rua, kTask, 4424, {0});
  for (size_t offset = 0; offset < stream.size();) {
    uint8_t *buffer = nullptr;
    RUAGetBuffer(send_pool, &buffer, 10000);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, stream.size() - offset));
    memcpy(buffer, stream.data() + offset, n);
    // A refused chunk is offered again from the same buffer. Between tries at most one buffer is
    // taken from each output and released, so that received data cannot block the input.
    while (RUASendData(rua, kTask, send_pool, buffer, n, nullptr, 0) != RM_OK) {
      for (uint32_t i = 0; i < 2; ++i) {
        uint8_t *data = nullptr;
        uint32_t size = 0;
        if (RUAReceiveData(rua, ((3 + i) << 8) | 45, pools[i], &data, &size, nullptr, nullptr) == RM_OK) {
          benchmark::DoNotOptimize(data[0]);
          RUAReleaseBuffer(pools[i], data);
        }
      }
    }
    RUAReleaseBuffer(send_pool, buffer);
    offset += n;
    uint32_t mask = 0;
    // Bit 3 + i stands for output 3 + i, so 0x18 means that both have data. At most one buffer per
    // output is taken here after each chunk.
    RUAGetProperty(rua, kTask, 4429, &mask, 4);
    for (uint32_t i = 0; i < 2; ++i) {
      uint8_t *data = nullptr;
      uint32_t size = 0;
      if ((mask >> (3 + i) & 1) && RUAReceiveData(rua, ((3 + i) << 8) | 45, pools[i], &data, &size, nullptr, nullptr) == RM_OK) {
        benchmark::DoNotOptimize(data[0]);
        RUAReleaseBuffer(pools[i], data);
      }
    }
  }
  RUAClosePool(send_pool);
  RUADestroyInstance(rua);
}

void BM_FileInput(benchmark::State &state) {
  const Bytes &stream = broadcast_stream();
  for (auto _ : state) feed(stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FileInput)->Unit(benchmark::kMillisecond);

void BM_MemcpyInChunks(benchmark::State &state) {
  const Bytes &stream = broadcast_stream();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    for (size_t offset = 0; offset < stream.size(); offset += kChunk) {
      memcpy(buffer.data(), stream.data() + offset, std::min<size_t>(kChunk, stream.size() - offset));
      // Nothing reads the copied bytes, so without this the compiler could drop the memcpy.
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyInChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
