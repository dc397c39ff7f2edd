// Fuzz target for the media SDK stand-in's demultiplexer: file input in chunks of a chosen size
// through section and packet outputs, drained at a chosen pace. Every buffer must hold whole
// sections (or whole packets), the input must never wedge, and every byte must be taken in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "platform/media_sdk.h"

namespace {

// Pushes the fuzz input through one RUA instance and traps on the first broken rule. The first two
// bytes choose the chunk size and the draining pace; the rest is the stream. Each run opens a send
// pool and seven outputs, routes six PIDs to them, then mixes sends with receive rounds that check
// and release each buffer. After the last send the outputs are drained until a round brings
// nothing, and only then is the input byte counter compared.
constexpr uint32_t kTask = 44;
constexpr int kOutputs = 7;
constexpr int kPacketOutput = 6;

// The output index goes above the low byte: output 6 gives (6 << 8) | 45 = 1581.
uint32_t output_module(int i) { return (static_cast<uint32_t>(i) << 8) | 45; }

void set(RUA *rua, uint32_t module, uint32_t property, std::vector<uint32_t> words) {
  if (RUASetProperty(rua, module, property, words.data(), static_cast<uint32_t>(words.size() * 4), 0) != RM_OK) {
    __builtin_trap();
  }
}

// outputs is a bit mask with bit i for output i. The entry is fetched first because all three
// settings refer to it.
void route(RUA *rua, uint32_t pid, uint32_t outputs) {
  uint32_t entry = 0;
  if (RUAGetProperty(rua, kTask, 4439, &entry, 4) != RM_OK) __builtin_trap();
  set(rua, kTask, 4442, {entry, pid, 1, 6});
  set(rua, kTask, 4446, {entry, outputs});
  set(rua, kTask, 4444, {entry});
}

void check_buffer(int output, const uint8_t *data, uint32_t size) {
  if (size == 0) __builtin_trap();
  if (output == kPacketOutput) {
    if (size % 188 != 0) __builtin_trap();
    for (uint32_t at = 0; at < size; at += 188) {
      if (data[at] != 0x47) __builtin_trap();
    }
    return;
  }
  uint32_t at = 0;
  while (at < size) {
    if (size - at < 3) __builtin_trap();
    // The low 12 bits of bytes 1 and 2 count what follows the 3-byte header: 0xB0 0x0D gives 3 +
    // 13 = 16. The field can reach 4098 in total, so the 4096 limit is a test of its own.
    const uint32_t total = 3 + (((data[at + 1] & 0x0Fu) << 8) | data[at + 2]);
    if (total > 4096 || total > size - at) __builtin_trap();
    at += total;
  }
}

// Receives one buffer from every output holding data; returns how many came.
int receive_round(RUA *rua, RUABufferPool *const *pools) {
  // One reading of the mask serves the whole round, so an output gives at most one buffer per
  // call, and a return of 0 means that no output had data at that reading.
  uint32_t mask = 0;
  if (RUAGetProperty(rua, kTask, 4429, &mask, 4) != RM_OK) __builtin_trap();
  int received = 0;
  for (int i = 0; i < kOutputs; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    if (RUAReceiveData(rua, output_module(i), pools[i], &buffer, &size, nullptr, nullptr) != RM_OK) __builtin_trap();
    check_buffer(i, buffer, size);
    if (RUAReleaseBuffer(pools[i], buffer) != RM_OK) __builtin_trap();
    ++received;
  }
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint32_t chunk = 1 + data[0] * 128u;  // 1 to 32641 bytes
  const unsigned pace = 1 + data[1] % 8;      // a round of receiving after every pace-th send
  data += 2;
  size -= 2;

  RUA *rua = nullptr;
  if (RUACreateInstance(&rua, 0) != RM_OK) __builtin_trap();
  RUABufferPool *send_pool = nullptr;
  if (RUAOpenPool(rua, kTask, 10, 15, RUA_POOL_SEND, &send_pool) != RM_OK) __builtin_trap();
  const uint32_t task_dram = RUAMalloc(rua, 0, 57, 0x60000);
  set(rua, kTask, 4421, {0, 0x50000, 16, 0, 0, 3, 128, 0, 0, task_dram, 0x60000, 0, 0, 0});
  set(rua, kTask, 4427, {0, 4});
  uint32_t match = 0;
  if (RUAGetProperty(rua, kTask, 4435, &match, 4) != RM_OK) __builtin_trap();
  set(rua, kTask, 4450, {0, 6});
  set(rua, kTask, 4454, {1});
  set(rua, kTask, 4452, {match});
  RUABufferPool *pools[kOutputs] = {};
  for (int i = 0; i < kOutputs; ++i) {
    const uint32_t cached = RUAMalloc(rua, 0, 57, 0x4000), uncached = RUAMalloc(rua, 0, 57, 0x2000);
    set(rua, output_module(i), 4541, {0, 0x4000, 4, 0, 64, kTask, 42, cached, 0x4000, uncached, 0x2000});
    if (RUAOpenPool(rua, output_module(i) | 0x80000000u, 5, 14, RUA_POOL_RECEIVE, &pools[i]) != RM_OK) {
      __builtin_trap();
    }
    set(rua, output_module(i), 4550, {1});
    set(rua, output_module(i), 4551, {i == kPacketOutput ? 0u : 1u, 0});
  }
  route(rua, 0x10, 1u << 2);
  route(rua, 0x11, 1u << 3);
  route(rua, 0x12, 1u << 4);
  route(rua, 0x14, 1u << 5);
  route(rua, 0x100, 1u << 1);
  // Mask 0x42 sends this PID both to output 1, which it shares with PID 0x100, and to the packet
  // output.
  route(rua, 0x101, (1u << 1) | (1u << kPacketOutput));
  set(rua, kTask, 4424, {0});

  unsigned sends = 0;
  for (size_t offset = 0; offset < size;) {
    uint8_t *buffer = nullptr;
    if (RUAGetBuffer(send_pool, &buffer, 10000) != RM_OK) __builtin_trap();
    const uint32_t n = static_cast<uint32_t>(size - offset < chunk ? size - offset : chunk);
    memcpy(buffer, data + offset, n);
    // The buffer is held until a send takes it, so a refusal loses no bytes; each retry needs at
    // least one buffer received first.
    while (RUASendData(rua, kTask, send_pool, buffer, n, nullptr, 0) != RM_OK) {
      if (receive_round(rua, pools) == 0) __builtin_trap();  // refused, yet nothing to drain
    }
    RUAReleaseBuffer(send_pool, buffer);
    offset += n;
    if (++sends % pace == 0) receive_round(rua, pools);
  }
  set(rua, kTask, 4132, std::vector<uint32_t>(16, 0));
  while (receive_round(rua, pools) > 0) {
  }
  media_sdk_counters counters{};
  // size no longer includes the two control bytes, so an input of exactly two bytes must count 0.
  if (media_sdk_get_counters(rua, kTask, &counters) != RM_OK || counters.bytes_in != size) __builtin_trap();

  set(rua, kTask, 4424, {2});
  RUAClosePool(send_pool);
  for (RUABufferPool *pool : pools) RUAClosePool(pool);
  RUADestroyInstance(rua);
  return 0;
}
