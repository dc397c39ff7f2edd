// Media SDK stand-in: a software demultiplexer with PSI section reassembly after ISO/IEC 13818-1
// clauses 2.4.3 (transport packets) and 2.4.4 (pointer_field, sections), behind the RUA calls.
#include "platform/media_sdk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "platform/ts_live_source.h"
#include "util/clock.hpp"

namespace {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kStuffingByte = 0xFF;
constexpr size_t kSectionHeaderSize = 3;
constexpr size_t kMaxSectionLength = 4093;
constexpr size_t kMaxSectionSize = kSectionHeaderSize + kMaxSectionLength;
constexpr unsigned kPidCount = 8192;

constexpr uint32_t kTaskCount = 2;
constexpr uint32_t kOutputsPerTask = 7;
constexpr uint32_t kOutputCount = kTaskCount * kOutputsPerTask;
constexpr uint32_t kDemuxEngineCount = 1;
constexpr uint8_t kAllOutputs = (1u << kOutputsPerTask) - 1;
constexpr uint32_t kPidEntryCount = 100;
constexpr uint32_t kMatchEntryCount = 16;
// Every PID entry and the PAT filter can route a distinct PID.
constexpr uint32_t kAssemblerCount = kPidEntryCount + 1;
constexpr uint8_t kNoAssembler = 0xFF;

constexpr uint32_t kInputFile = 0;
constexpr uint32_t kInputSerial = 1;
constexpr uint32_t kInputParallel = 2;
constexpr uint32_t kCommandRun = 0;
constexpr uint32_t kCommandStop = 2;
constexpr uint32_t kEndOfStreamRecordSize = 64;

// Live input: pulled in steps of this many bytes; stream more than this far behind is lost.
constexpr size_t kLiveStepBytes = 128 * kPacketSize;
constexpr int64_t kLiveBacklogUs = 1000000;
// Shortest sleep of a live wait, against a source that says data is due but returns none.
constexpr int64_t kLiveMinSleepUs = 100;
constexpr int kMaxSkipReads = 1 << 16;

// Simulated DRAM: 256 MiB at 0x10000000, blocks aligned to 64 bytes.
constexpr uint64_t kDramBase = 0x10000000;
constexpr uint64_t kDramEnd = 0x20000000;
constexpr uint64_t kDramAlign = 64;
// Sizes the task and the outputs ask for: fixed control blocks plus what the parameters need.
constexpr uint32_t kTaskControlBytes = 0x8000;
constexpr uint32_t kOutputDescriptorBytes = 64;
constexpr uint32_t kOutputControlBytes = 0x1000;

// One packet completes at most the section it continues plus new sections within its payload.
constexpr size_t kStageBytes = kMaxSectionSize + kPacketSize;
constexpr size_t kStageItems = 1 + kPacketSize / kSectionHeaderSize;
constexpr size_t kStreamReportSlots = 4;
constexpr size_t kDropReportSlots = 8;

constexpr uint32_t kMinPoolBuffers = 1;
constexpr uint32_t kMaxPoolBuffers = 256;
constexpr uint32_t kMinSendLog2 = 8;
constexpr uint32_t kMinReceiveLog2 = 12;  // a receive buffer holds the largest section
constexpr uint32_t kMaxPoolLog2 = 22;
// Pool buffers start on page boundaries, like DMA buffers; reads into them copy fastest.
constexpr size_t kPoolAlignment = 4096;

struct FreeDeleter {
  void operator()(uint8_t *p) const { free(p); }
};

// File reads go through a read-ahead block of this size.
constexpr size_t kReadAheadBytes = 1 << 17;

uint32_t word(const void *value, size_t index) {
  uint32_t w;
  memcpy(&w, static_cast<const uint8_t *>(value) + index * sizeof w, sizeof w);
  return w;
}

void put_word(void *value, size_t index, uint32_t w) {
  memcpy(static_cast<uint8_t *>(value) + index * sizeof w, &w, sizeof w);
}

uint32_t module_category(uint32_t module_id) { return module_id & 0xFF; }
uint32_t module_index(uint32_t module_id) { return (module_id >> 8) & 0xFF; }

// Task index of a task module id, or -1.
int task_of_module(uint32_t module_id) {
  if (module_id > 0xFFFF || module_category(module_id) != RM_CATEGORY_DEMUX_TASK) return -1;
  return module_index(module_id) < kTaskCount ? static_cast<int>(module_index(module_id)) : -1;
}

// Output index of an output module id, or -1.
int output_of_module(uint32_t module_id) {
  if (module_id > 0xFFFF || module_category(module_id) != RM_CATEGORY_DEMUX_OUTPUT) return -1;
  return module_index(module_id) < kOutputCount ? static_cast<int>(module_index(module_id)) : -1;
}

uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

uint32_t task_unprotected_size(uint32_t fifo_bytes, uint32_t entries, uint32_t entry_bytes) {
  return clamp32(uint64_t{kTaskControlBytes} + fifo_bytes + uint64_t{entries} * entry_bytes);
}

uint32_t output_uncached_size(uint32_t descriptors) {
  return clamp32(uint64_t{kOutputControlBytes} + uint64_t{descriptors} * kOutputDescriptorBytes);
}

// The simulated DRAM address space: first fit over a sorted map of blocks.
class Dram {
 public:
  uint32_t allocate(uint32_t size) {
    if (size == 0) return 0;
    const uint64_t want = (static_cast<uint64_t>(size) + kDramAlign - 1) / kDramAlign * kDramAlign;
    uint64_t at = kDramBase;
    for (const auto &[address, length] : blocks_) {
      if (address - at >= want) break;
      at = (address + length + kDramAlign - 1) / kDramAlign * kDramAlign;
    }
    if (kDramEnd - at < want) return 0;
    blocks_.emplace(static_cast<uint32_t>(at), size);
    return static_cast<uint32_t>(at);
  }

  bool release(uint32_t address) { return blocks_.erase(address) == 1; }

  // True when address starts a block of at least size bytes (or size is 0).
  bool holds(uint32_t address, uint32_t size) const {
    if (size == 0) return true;
    auto it = blocks_.find(address);
    return it != blocks_.end() && it->second >= size;
  }

 private:
  std::map<uint32_t, uint32_t> blocks_;
};

enum class BufferState : uint8_t { kFree, kFilling, kReady, kHeld };

struct Output;

// Live sources of the serial and parallel inputs, and the provider asked when none is set.
struct LiveRegistry {
  std::mutex mutex;
  std::array<ts_live_source *, 3> sources{};
  std::array<uint64_t, 3> generations{};
  ts_live_source *(*provider)(int input) = nullptr;
};

LiveRegistry &live_registry() {
  static LiveRegistry registry;
  return registry;
}

struct LiveBinding {
  ts_live_source *source = nullptr;
  uint64_t generation = 0;
};

LiveBinding live_source_of(uint32_t input) {
  LiveRegistry &r = live_registry();
  ts_live_source *(*provider)(int) = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.sources[input] != nullptr) return {r.sources[input], r.generations[input]};
    provider = r.provider;
  }
  // Called without the lock: a provider may set sources itself.
  return {provider != nullptr ? provider(static_cast<int>(input)) : nullptr, 0};
}

}  // namespace

struct RUABufferPool {
  RUA *rua = nullptr;
  uint32_t module_id = 0;  // the task (send) or output (receive) module, without bit 31
  bool send = false;
  Output *output = nullptr;  // receive pool: the output it serves while attached
  uint32_t count = 0;
  uint32_t size = 0;
  std::unique_ptr<uint8_t, FreeDeleter> memory;
  std::vector<BufferState> state;
  std::vector<uint32_t> fill;  // bytes held by each receive buffer
  std::vector<uint32_t> free_stack;
  std::vector<uint32_t> ready_ring;
  uint32_t ready_head = 0;
  uint32_t ready_count = 0;

  uint8_t *buffer(uint32_t index) { return memory.get() + static_cast<size_t>(index) * size; }

  // Index of the buffer that starts at pointer, or -1.
  int index_of(const uint8_t *pointer) const {
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory.get());
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    if (at < base) return -1;
    const uintptr_t offset = at - base;
    if (offset % size != 0 || offset / size >= count) return -1;
    return static_cast<int>(offset / size);
  }

  // Index of the buffer that holds [pointer, pointer + length), or -1.
  int index_holding(const uint8_t *pointer, uint32_t length) const {
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory.get());
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    if (at < base) return -1;
    const uintptr_t offset = at - base;
    if (offset / size >= count || length > size - offset % size) return -1;
    return static_cast<int>(offset / size);
  }

  bool take_free(uint32_t *index) {
    if (free_stack.empty()) return false;
    *index = free_stack.back();
    free_stack.pop_back();
    return true;
  }

  void make_free(uint32_t index) {
    state[index] = BufferState::kFree;
    if (!send) fill[index] = 0;
    free_stack.push_back(index);
  }

  void push_ready(uint32_t index) {
    state[index] = BufferState::kReady;
    ready_ring[(ready_head + ready_count) % count] = index;
    ++ready_count;
  }

  uint32_t pop_ready() {
    const uint32_t index = ready_ring[ready_head];
    ready_head = (ready_head + 1) % count;
    --ready_count;
    return index;
  }

  // Every buffer the caller does not hold becomes free.
  void reclaim() {
    free_stack.clear();
    ready_head = 0;
    ready_count = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (state[i] != BufferState::kHeld) make_free(i);
    }
  }
};

namespace {

// One demultiplexer output: a receive pool filled with whole sections (or whole packets).
struct Output {
  bool opened = false;
  int task = -1;
  uint8_t bit = 0;           // 1 << the output's number within its task
  bool enabled = false;      // property 4550
  bool stopped = false;      // between 4549 and 4547
  bool packet_mode = false;  // property 4551: raw packets instead of sections
  RUABufferPool *pool = nullptr;
  int filling = -1;  // receive buffer being filled, or -1

  // File input only: items that found no free buffer, waiting for one (the input stalls meanwhile).
  std::array<uint8_t, kStageBytes> stage{};
  std::array<uint16_t, kStageItems> stage_length{};
  size_t stage_items = 0;
  size_t stage_used = 0;

  std::array<std::array<uint8_t, kEndOfStreamRecordSize>, kStreamReportSlots> stream_reports{};
  size_t stream_report_count = 0;
  std::array<std::array<uint32_t, 2>, kDropReportSlots> drop_reports{};
  size_t drop_report_count = 0;

  bool active() const { return opened && enabled && !stopped && pool != nullptr; }

  bool holds_data() const {
    if (pool == nullptr) return false;
    return pool->ready_count > 0 || (filling >= 0 && pool->fill[filling] > 0);
  }

  // Puts one whole item into the buffers; false when none has room.
  bool place(const uint8_t *data, size_t length) {
    RUABufferPool &p = *pool;
    if (filling >= 0) {
      if (length <= p.size - p.fill[filling]) {
        memcpy(p.buffer(filling) + p.fill[filling], data, length);
        p.fill[filling] += static_cast<uint32_t>(length);
        return true;
      }
      p.push_ready(static_cast<uint32_t>(filling));
      filling = -1;
    }
    uint32_t index;
    if (!p.take_free(&index)) return false;
    p.state[index] = BufferState::kFilling;
    memcpy(p.buffer(index), data, length);
    p.fill[index] = static_cast<uint32_t>(length);
    filling = static_cast<int>(index);
    return true;
  }

  bool stage_push(const uint8_t *data, size_t length) {
    if (stage_items == kStageItems || length > kStageBytes - stage_used) return false;
    memcpy(stage.data() + stage_used, data, length);
    stage_length[stage_items++] = static_cast<uint16_t>(length);
    stage_used += length;
    return true;
  }

  // Moves staged items into free buffers, in order; true when the stage is empty.
  bool unstage() {
    size_t moved = 0;
    size_t offset = 0;
    while (moved < stage_items && place(stage.data() + offset, stage_length[moved])) {
      offset += stage_length[moved];
      ++moved;
    }
    memmove(stage.data(), stage.data() + offset, stage_used - offset);
    std::copy(stage_length.begin() + moved, stage_length.begin() + stage_items, stage_length.begin());
    stage_items -= moved;
    stage_used -= offset;
    return stage_items == 0;
  }

  // Discards undelivered data: buffers not held by the caller become free.
  void flush() {
    if (pool != nullptr) pool->reclaim();
    filling = -1;
    stage_items = 0;
    stage_used = 0;
  }

  void report_drop(uint32_t kind, uint64_t count) {
    const uint32_t add = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
    if (drop_report_count > 0 && drop_reports[drop_report_count - 1][0] == kind) {
      uint32_t &total = drop_reports[drop_report_count - 1][1];
      total = UINT32_MAX - total < add ? UINT32_MAX : total + add;
      return;
    }
    if (drop_report_count == kDropReportSlots) return;
    drop_reports[drop_report_count++] = {kind, add};
  }

  void report_stream(const uint8_t *record) {
    if (stream_report_count == kStreamReportSlots) return;
    memcpy(stream_reports[stream_report_count++].data(), record, kEndOfStreamRecordSize);
  }
};

// Reassembly state of one routed PID.
struct Assembler {
  uint8_t route = 0;  // outputs of the task the PID goes to
  int8_t cc = -1;     // last continuity_counter, -1 before the first payload
  bool active = false;
  uint16_t have = 0;
  uint16_t need = 0;  // whole section size, 0 while the 3 header bytes are incomplete
  uint8_t last_length = 0;  // the payload of the last payload packet, to recognise a duplicate
  uint8_t last[kPacketSize - 4];
  uint8_t buf[kMaxSectionSize];
};

struct PidEntry {
  bool allocated = false;
  bool has_pid = false;
  bool enabled = false;
  uint16_t pid = 0;
  uint8_t outputs = 0;
};

// One demultiplexer task: its input FIFO, PID entries, PAT filter and bound outputs.
struct Task {
  bool opened = false;
  bool running = false;
  bool input_set = false;
  uint32_t input = kInputFile;
  bool command_done = false;

  std::unique_ptr<uint8_t[]> fifo;
  size_t capacity = 0;
  size_t head = 0;
  size_t tail = 0;
  bool synced = false;
  uint32_t refused_size = 0;
  bool eos_pending = false;
  uint8_t eos_record[kEndOfStreamRecordSize] = {};

  std::array<PidEntry, kPidEntryCount> entries{};
  std::array<bool, kMatchEntryCount> match_entries{};
  bool pat_configured = false;
  bool pat_enabled = false;
  uint8_t pat_outputs = 0;

  std::array<uint8_t, kPidCount> assembler_of{};
  std::unique_ptr<Assembler[]> assemblers;
  std::array<uint8_t, kAssemblerCount> free_assemblers{};
  size_t free_assembler_count = 0;

  std::array<Output *, kOutputsPerTask> outputs{};
  uint8_t active_mask = 0;
  uint8_t packet_mask = 0;
  uint8_t blocked_mask = 0;

  ts_live_source *live_source = nullptr;
  uint64_t live_generation = 0;
  bool live_ended = false;

  media_sdk_counters counters{};

  bool live() const { return input == kInputSerial || input == kInputParallel; }

  bool open(uint32_t fifo_bytes) {
    std::unique_ptr<uint8_t[]> new_fifo(new (std::nothrow) uint8_t[fifo_bytes]);
    std::unique_ptr<Assembler[]> new_assemblers(new (std::nothrow) Assembler[kAssemblerCount]);
    if (!new_fifo || !new_assemblers) return false;
    *this = Task();
    fifo = std::move(new_fifo);
    capacity = fifo_bytes;
    assemblers = std::move(new_assemblers);
    assembler_of.fill(kNoAssembler);
    for (uint32_t i = 0; i < kAssemblerCount; ++i) free_assemblers[i] = static_cast<uint8_t>(i);
    free_assembler_count = kAssemblerCount;
    opened = true;
    return true;
  }

  // ---- routing -----------------------------------------------------------------------------

  void update_route(unsigned pid) {
    uint8_t route = 0;
    for (const PidEntry &e : entries) {
      if (e.allocated && e.has_pid && e.enabled && e.pid == pid) route |= e.outputs;
    }
    if (pid == 0 && pat_enabled) route |= pat_outputs;
    uint8_t &slot = assembler_of[pid];
    if (route == 0) {
      if (slot != kNoAssembler) {
        discard(assemblers[slot]);
        free_assemblers[free_assembler_count++] = slot;
        slot = kNoAssembler;
      }
      return;
    }
    if (slot == kNoAssembler) {
      if (free_assembler_count == 0) return;  // cannot happen: one per PID entry and the PAT filter
      slot = free_assemblers[--free_assembler_count];
      Assembler &a = assemblers[slot];
      a.cc = -1;
      a.active = false;
      a.have = a.need = 0;
    }
    assemblers[slot].route = route;
  }

  void refresh_masks() {
    active_mask = packet_mask = blocked_mask = 0;
    for (uint32_t i = 0; i < kOutputsPerTask; ++i) {
      const Output *o = outputs[i];
      if (o == nullptr) continue;
      if (o->active()) active_mask |= o->bit;
      if (o->packet_mode) packet_mask |= o->bit;
      if (o->stage_items > 0) blocked_mask |= o->bit;
    }
  }

  uint32_t data_mask() const {
    uint32_t mask = 0;
    for (const Output *o : outputs) {
      if (o != nullptr && o->holds_data()) mask |= o->bit;
    }
    return mask;
  }

  bool fifo_ready() const { return refused_size != 0 && capacity - (tail - head) >= refused_size; }

  // ---- reassembly --------------------------------------------------------------------------

  void discard(Assembler &a) {
    if (a.active) ++counters.sections_discarded;
    a.active = false;
    a.have = a.need = 0;
  }

  // A break in the stream (sync loss, overrun, new source, end of stream): no partial section
  // or continuity count survives it.
  void restart_assembly() {
    for (uint32_t i = 0; i < kAssemblerCount; ++i) {
      discard(assemblers[i]);
      assemblers[i].cc = -1;
    }
  }

  void deliver(Output &o, const uint8_t *data, size_t length, bool packet) {
    if (o.stage_items == 0 && o.place(data, length)) return;
    // File input never loses data: the item waits and the input stalls until a buffer is free.
    if (!live() && o.stage_push(data, length)) {
      blocked_mask |= o.bit;
      return;
    }
    ++(packet ? counters.packets_dropped : counters.sections_dropped);
    o.report_drop(RM_REPORT_SECTIONS_DROPPED, 1);
  }

  void emit(const uint8_t *section, size_t length, uint8_t to) {
    ++counters.sections_delivered;
    for (uint32_t i = 0; i < kOutputsPerTask; ++i) {
      if (to & (1u << i)) deliver(*outputs[i], section, length, false);
    }
  }

  // Adds section bytes to the assembler; returns the bytes used (all of them when the header
  // turns out malformed). A completed section is emitted and the assembler is idle again.
  size_t append(Assembler &a, const uint8_t *data, size_t n, uint8_t to) {
    size_t used = 0;
    if (a.need == 0) {
      if (a.have == 0 && n >= kSectionHeaderSize) {
        const size_t total = kSectionHeaderSize + (((data[1] & 0x0F) << 8) | data[2]);
        if (total > kMaxSectionSize) {
          discard(a);
          return n;
        }
        if (total <= n) {
          emit(data, total, to);
          a.active = false;
          return total;
        }
      }
      used = std::min(kSectionHeaderSize - a.have, n);
      memcpy(a.buf + a.have, data, used);
      a.have = static_cast<uint16_t>(a.have + used);
      if (a.have < kSectionHeaderSize) return used;
      const size_t total = kSectionHeaderSize + (((a.buf[1] & 0x0F) << 8) | a.buf[2]);
      if (total > kMaxSectionSize) {
        discard(a);
        return n;
      }
      a.need = static_cast<uint16_t>(total);
    }
    const size_t take = std::min<size_t>(a.need - a.have, n - used);
    memcpy(a.buf + a.have, data + used, take);
    a.have = static_cast<uint16_t>(a.have + take);
    used += take;
    if (a.have == a.need) {
      emit(a.buf, a.need, to);
      a.active = false;
      a.have = a.need = 0;
    }
    return used;
  }

  void assemble(Assembler &a, const uint8_t *p, uint8_t to) {
    const uint8_t flags = p[3];
    const unsigned adaptation_control = (flags >> 4) & 0x3;
    if ((adaptation_control & 0x1) == 0) return;  // no payload: the counter does not advance
    size_t start = 4;
    bool discontinuity = false;
    if (adaptation_control == 0x3) {
      const size_t af_length = p[4];
      if (af_length > kPacketSize - 6) {  // no room left for the payload it announces
        discard(a);
        a.cc = -1;
        return;
      }
      discontinuity = af_length > 0 && (p[5] & 0x80) != 0;
      start = 5 + af_length;
    }
    const int8_t cc = static_cast<int8_t>(flags & 0x0F);
    const uint8_t *payload = p + start;
    const size_t n = kPacketSize - start;
    if (discontinuity) {
      discard(a);
    } else if (a.cc >= 0 && cc != ((a.cc + 1) & 0x0F)) {
      // A duplicate repeats the previous packet with its counter (2.4.3.3); a packet that only
      // repeats the counter is a discontinuity like any other.
      if (cc == a.cc && n == a.last_length && memcmp(payload, a.last, n) == 0) return;
      ++counters.continuity_errors;
      discard(a);
    }
    a.cc = cc;
    a.last_length = static_cast<uint8_t>(n);
    memcpy(a.last, payload, n);
    if (flags & 0xC0) {  // scrambled: the payload carries no readable sections
      discard(a);
      return;
    }
    if ((p[1] & 0x40) == 0) {
      // Without payload_unit_start_indicator no section starts here; bytes after the end of the
      // continued section are stuffing.
      if (a.active) append(a, payload, n, to);
      return;
    }
    const size_t pointer = payload[0];
    if (pointer >= n) {
      discard(a);
      return;
    }
    if (a.active) {
      append(a, payload + 1, pointer, to);
      discard(a);  // still incomplete where the next section starts
    }
    size_t pos = 1 + pointer;
    while (pos < n && payload[pos] != kStuffingByte) {
      a.active = true;
      a.have = a.need = 0;
      pos += append(a, payload + pos, n - pos, to);
      if (a.active) break;  // continues in a later packet
    }
  }

  // Takes one packet; false (nothing done) when an output it goes to has no room.
  bool packet(const uint8_t *p) {
    if (p[1] & 0x80) {
      ++counters.transport_errors;
      return true;
    }
    const unsigned pid = ((p[1] & 0x1Fu) << 8) | p[2];
    const uint8_t slot = assembler_of[pid];
    if (slot == kNoAssembler) return true;
    Assembler &a = assemblers[slot];
    const uint8_t to = a.route & active_mask;
    if (to == 0) return true;
    if (to & blocked_mask) return false;
    if (const uint8_t packets = to & packet_mask) {
      ++counters.packets_delivered;
      for (uint32_t i = 0; i < kOutputsPerTask; ++i) {
        if (packets & (1u << i)) deliver(*outputs[i], p, kPacketSize, true);
      }
    }
    if (const uint8_t sections = to & ~packet_mask) assemble(a, p, sections);
    return true;
  }

  // Processes whole packets of data; returns the bytes consumed. It stops early at a stall, or
  // when the rest is a partial packet (or a sync candidate not yet confirmed) and more may come.
  size_t consume(const uint8_t *data, size_t length, bool at_end) {
    size_t pos = 0;
    while (pos < length) {
      if (!synced) {
        // Sync is a 0x47 byte followed by another one a packet further on (or the end).
        const void *hit = memchr(data + pos, kSyncByte, length - pos);
        if (hit == nullptr) {
          counters.bytes_skipped += length - pos;
          return length;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t *>(hit) - data);
        counters.bytes_skipped += at - pos;
        pos = at;
        if (length - at > kPacketSize) {
          if (data[at + kPacketSize] != kSyncByte) {
            ++counters.bytes_skipped;
            ++pos;
            continue;
          }
        } else if (!at_end) {
          return pos;
        }
        synced = true;
      }
      if (length - pos < kPacketSize) {
        if (!at_end) return pos;
        counters.bytes_skipped += length - pos;
        return length;
      }
      const uint8_t *p = data + pos;
      if (p[0] != kSyncByte) {
        synced = false;
        ++counters.sync_losses;
        restart_assembly();
        continue;
      }
      if (!packet(p)) return pos;
      ++counters.packets;
      pos += kPacketSize;
    }
    return pos;
  }

  void finish_stream() {
    eos_pending = false;
    restart_assembly();
    synced = false;
    for (Output *o : outputs) {
      if (o != nullptr && o->opened) o->report_stream(eos_record);
    }
  }

  // Processes what the FIFO holds as far as the outputs allow.
  void pump() {
    if (!running) return;
    if (head < tail) {
      head += consume(fifo.get() + head, tail - head, eos_pending);
      if (head == tail) head = tail = 0;
    }
    if (eos_pending && head == tail) finish_stream();
  }

  // Contiguous room for n more bytes at the tail; false when the FIFO cannot hold them.
  bool make_room(size_t n) {
    if (capacity - (tail - head) < n) return false;
    if (capacity - tail < n) {
      memmove(fifo.get(), fifo.get() + head, tail - head);
      tail -= head;
      head = 0;
    }
    return true;
  }

  void append(const uint8_t *data, size_t n) {
    memcpy(fifo.get() + tail, data, n);
    tail += n;
  }

  // File data accepted by RUASendData (room for all of it was checked). In the common case it
  // is processed straight from the caller's buffer and only what cannot be processed yet (a
  // partial packet, a sync candidate awaiting its confirmation, or what a stall holds back) is
  // copied into the FIFO.
  void take(const uint8_t *data, size_t n) {
    make_room(n);
    if (!running || blocked_mask != 0) {
      append(data, n);
      return;
    }
    size_t offset = 0;
    const size_t leftover = tail - head;
    if (leftover > 0) {
      // A leftover is at most a packet; a packet and a byte more settle it, and consume() then
      // stops beyond the leftover unless a stall holds it.
      const size_t join = std::min(n, kPacketSize + 1 + (leftover <= kPacketSize ? kPacketSize - leftover : 0));
      append(data, join);
      const size_t used = consume(fifo.get() + head, tail - head, false);
      if (used < leftover || join == n) {
        head += used;
        if (head == tail) head = tail = 0;
        append(data + join, n - join);
        return;
      }
      offset = used - leftover;
      head = tail = 0;
    }
    offset += consume(data + offset, n - offset, false);
    append(data + offset, n - offset);
  }

  // An output's buffer came back: staged items move on and the input may go on.
  void buffer_released(Output &o) {
    if (o.stage_items > 0 && o.unstage()) blocked_mask &= static_cast<uint8_t>(~o.bit);
    pump();
  }

  // ---- live input --------------------------------------------------------------------------

  // The source now serving the task's input; a new one restarts the stream.
  ts_live_source *current_source() {
    const LiveBinding binding = live_source_of(input);
    if (binding.source != live_source || binding.generation != live_generation) {
      live_source = binding.source;
      live_generation = binding.generation;
      live_ended = false;
      head = tail = 0;
      synced = false;
      restart_assembly();
    }
    return live_ended ? nullptr : live_source;
  }

  // Reads and drops the stream due before cutoff_us; returns the packets dropped.
  uint64_t skip_until(ts_live_source *source, int64_t cutoff_us) {
    uint64_t dropped = 0;
    int64_t interval = 0;
    const int max_packets = static_cast<int>(kLiveStepBytes / kPacketSize);
    for (int reads = 0; reads < kMaxSkipReads; ++reads) {
      const int64_t due = source->next_due_us(source);
      if (due >= cutoff_us) break;
      // The measured interval is rounded down: dividing by one more approaches the cutoff from
      // below instead of dropping packets that are still within it.
      int64_t packets = interval > 0 ? (cutoff_us - due) / (interval + 1) : 1;
      packets = std::clamp<int64_t>(packets, 1, max_packets);
      if (!make_room(kLiveStepBytes)) break;
      const int got = source->read(source, fifo.get() + tail, static_cast<int>(packets * kPacketSize));
      if (got <= 0) {
        live_ended = got < 0;
        break;
      }
      const int64_t whole = std::max(got / static_cast<int>(kPacketSize), 1);
      dropped += static_cast<uint64_t>(whole);
      interval = (source->next_due_us(source) - due) / whole;
    }
    return dropped;
  }

  // Drops what came before the task ran: a stopped demultiplexer does not see the stream.
  void skip_backlog() {
    ts_live_source *source = current_source();
    if (source == nullptr) return;
    skip_until(source, chansweep::clock::monotonic_us());
    head = tail = 0;
    synced = false;
    restart_assembly();
  }

  // Takes in, in steps, all the stream due by now: the hardware receives while the program works.
  void pull() {
    ts_live_source *source = current_source();
    if (source == nullptr) return;
    const int64_t cutoff = chansweep::clock::monotonic_us() - kLiveBacklogUs;
    if (source->next_due_us(source) < cutoff) {
      const uint64_t lost = skip_until(source, cutoff);
      counters.overrun_packets += lost;
      head = tail = 0;
      synced = false;
      restart_assembly();
      for (Output *o : outputs) {
        if (o != nullptr && o->active()) o->report_drop(RM_REPORT_INPUT_OVERRUN, lost);
      }
      if (live_ended) return;
    }
    while (make_room(kLiveStepBytes)) {
      const int got = source->read(source, fifo.get() + tail, static_cast<int>(kLiveStepBytes));
      if (got < 0) live_ended = true;
      if (got <= 0) return;
      const size_t n = std::min(static_cast<size_t>(got), kLiveStepBytes);
      tail += n;
      counters.bytes_in += n;
      pump();
    }
  }

  // When the live source has its next packet due, or INT64_MAX when it has none.
  int64_t next_due_us() const {
    if (live_source == nullptr || live_ended) return INT64_MAX;
    return live_source->next_due_us(live_source);
  }
};

}  // namespace

struct RUA {
  Dram dram;
  std::array<Task, kTaskCount> tasks;
  std::array<Output, kOutputCount> outputs;
  std::vector<std::unique_ptr<RUABufferPool>> pools;
};

namespace {

Task *opened_task(RUA *rua, uint32_t module_id) {
  const int t = task_of_module(module_id);
  if (t < 0 || !rua->tasks[t].opened) return nullptr;
  return &rua->tasks[t];
}

Output *opened_output(RUA *rua, uint32_t module_id) {
  const int o = output_of_module(module_id);
  if (o < 0 || !rua->outputs[o].opened) return nullptr;
  return &rua->outputs[o];
}

bool owns_pool(const RUA *rua, const RUABufferPool *pool) {
  for (const auto &p : rua->pools) {
    if (p.get() == pool) return true;
  }
  return false;
}

// Reads the 4-byte entry index of a PID-entry property; NULL when it names no allocated entry.
PidEntry *pid_entry(Task &task, const void *value) {
  const uint32_t index = word(value, 0);
  if (index >= kPidEntryCount || !task.entries[index].allocated) return nullptr;
  return &task.entries[index];
}

bool valid_output_mask(uint32_t mask) { return (mask & ~static_cast<uint32_t>(kAllOutputs)) == 0; }

bool valid_match_entry(const Task &task, uint32_t index) {
  return index < kMatchEntryCount && task.match_entries[index];
}

RMstatus task_command(Task &task, uint32_t command) {
  if (!task.input_set) return RM_INVALID_STATE;
  if (command == kCommandRun) {
    if (!task.running) {
      task.running = true;
      if (task.live()) task.skip_backlog();
      task.pump();
    }
  } else if (command == kCommandStop) {
    task.running = false;
  } else {
    return RM_INVALID_PARAMETER;
  }
  task.command_done = true;
  return RM_OK;
}

RMstatus open_task(RUA *rua, Task &task, const void *value) {
  if (task.opened) return RM_INVALID_STATE;
  const uint32_t fifo_bytes = word(value, 1);
  const uint32_t dram = word(value, 9);
  const uint32_t dram_size = word(value, 10);
  if (dram_size < task_unprotected_size(fifo_bytes, word(value, 2), word(value, 6)) ||
      !rua->dram.holds(dram, dram_size)) {
    return RM_INVALID_PARAMETER;
  }
  // The FIFO holds at least two live steps, and what the caller asked for file data.
  const size_t capacity = std::max<size_t>(fifo_bytes, 2 * kLiveStepBytes);
  return task.open(static_cast<uint32_t>(capacity)) ? RM_OK : RM_OUT_OF_MEMORY;
}

RMstatus set_task_property(RUA *rua, uint32_t module_id, uint32_t property, const void *value, uint32_t size) {
  Task &task = rua->tasks[task_of_module(module_id)];
  auto needs = [&](uint32_t wanted) { return size == wanted; };
  switch (property) {
    case RMDemuxTaskPropertyID_Open:
      return needs(56) ? open_task(rua, task, value) : RM_INVALID_PARAMETER;
    case RMDemuxTaskPropertyID_InputSource:
    case RMDemuxTaskPropertyID_Command:
    case RMDemuxTaskPropertyID_EndOfStream:
    case RMDemuxTaskPropertyID_MatchSectionEntry:
    case RMDemuxTaskPropertyID_PATPidEntry:
    case RMDemuxTaskPropertyID_PATPidEntryAddOutputs:
    case RMDemuxTaskPropertyID_PATPidEntryRemoveOutputs:
    case RMDemuxTaskPropertyID_PATPidEntryEnable:
    case RMDemuxTaskPropertyID_PATPidEntryDisable:
    case RMDemuxTaskPropertyID_PidEntry:
    case RMDemuxTaskPropertyID_PidEntryAddOutputs:
    case RMDemuxTaskPropertyID_PidEntryRemoveOutputs:
    case RMDemuxTaskPropertyID_PidEntryEnable:
    case RMDemuxTaskPropertyID_PidEntryDisable:
    case RMDemuxTaskPropertyID_FreePidEntry:
      if (!task.opened) return RM_INVALID_STATE;
      break;
    default:
      return RM_OK;
  }
  switch (property) {
    case RMDemuxTaskPropertyID_InputSource: {
      if (!needs(8)) return RM_INVALID_PARAMETER;
      const uint32_t input = word(value, 0);
      if (input != kInputFile && input != kInputSerial && input != kInputParallel) return RM_INVALID_PARAMETER;
      if (!task.input_set || input != task.input) {
        task.input = input;
        task.input_set = true;
        task.head = task.tail = 0;
        task.synced = false;
        task.live_source = nullptr;
        task.live_generation = 0;
        task.restart_assembly();
      }
      return RM_OK;
    }
    case RMDemuxTaskPropertyID_Command:
      return needs(4) ? task_command(task, word(value, 0)) : RM_INVALID_PARAMETER;
    case RMDemuxTaskPropertyID_EndOfStream:
      if (!needs(kEndOfStreamRecordSize)) return RM_INVALID_PARAMETER;
      if (task.live()) return RM_INVALID_STATE;
      memcpy(task.eos_record, value, kEndOfStreamRecordSize);
      task.eos_pending = true;
      task.pump();
      return RM_OK;
    case RMDemuxTaskPropertyID_MatchSectionEntry:
      if (!needs(44)) return RM_INVALID_PARAMETER;
      return valid_match_entry(task, word(value, 0)) ? RM_OK : RM_INVALID_PARAMETER;
    case RMDemuxTaskPropertyID_PATPidEntry:
      if (!needs(8)) return RM_INVALID_PARAMETER;
      task.pat_configured = true;
      return RM_OK;
    case RMDemuxTaskPropertyID_PATPidEntryAddOutputs:
    case RMDemuxTaskPropertyID_PATPidEntryRemoveOutputs: {
      if (!needs(4) || !valid_output_mask(word(value, 0))) return RM_INVALID_PARAMETER;
      const uint8_t mask = static_cast<uint8_t>(word(value, 0));
      if (property == RMDemuxTaskPropertyID_PATPidEntryAddOutputs) {
        task.pat_outputs |= mask;
      } else {
        task.pat_outputs &= static_cast<uint8_t>(~mask);
      }
      task.update_route(0);
      return RM_OK;
    }
    case RMDemuxTaskPropertyID_PATPidEntryEnable:
      if (!needs(4) || !valid_match_entry(task, word(value, 0))) return RM_INVALID_PARAMETER;
      if (!task.pat_configured) return RM_INVALID_STATE;
      task.pat_enabled = true;
      task.update_route(0);
      return RM_OK;
    case RMDemuxTaskPropertyID_PATPidEntryDisable:
      if (!needs(4)) return RM_INVALID_PARAMETER;
      task.pat_enabled = false;
      task.update_route(0);
      return RM_OK;
    default:
      break;
  }
  // PID entries: the first word names the entry.
  if (size < 4) return RM_INVALID_PARAMETER;
  PidEntry *entry = pid_entry(task, value);
  if (entry == nullptr) return RM_INVALID_PARAMETER;
  const unsigned old_pid = entry->pid;
  switch (property) {
    case RMDemuxTaskPropertyID_PidEntry: {
      if (!needs(16) || word(value, 1) >= kPidCount) return RM_INVALID_PARAMETER;
      const bool had_pid = entry->has_pid;
      entry->pid = static_cast<uint16_t>(word(value, 1));
      entry->has_pid = true;
      if (had_pid) task.update_route(old_pid);
      break;
    }
    case RMDemuxTaskPropertyID_PidEntryAddOutputs:
    case RMDemuxTaskPropertyID_PidEntryRemoveOutputs: {
      if (!needs(8) || !valid_output_mask(word(value, 1))) return RM_INVALID_PARAMETER;
      const uint8_t mask = static_cast<uint8_t>(word(value, 1));
      if (property == RMDemuxTaskPropertyID_PidEntryAddOutputs) {
        entry->outputs |= mask;
      } else {
        entry->outputs &= static_cast<uint8_t>(~mask);
      }
      break;
    }
    case RMDemuxTaskPropertyID_PidEntryEnable:
      if (!needs(4)) return RM_INVALID_PARAMETER;
      if (!entry->has_pid) return RM_INVALID_STATE;
      entry->enabled = true;
      break;
    case RMDemuxTaskPropertyID_PidEntryDisable:
      if (!needs(4)) return RM_INVALID_PARAMETER;
      entry->enabled = false;
      break;
    case RMDemuxTaskPropertyID_FreePidEntry:
      if (!needs(4)) return RM_INVALID_PARAMETER;
      *entry = PidEntry();
      break;
    default:
      break;
  }
  if (entry->has_pid) task.update_route(entry->pid);
  task.update_route(old_pid);
  return RM_OK;
}

RMstatus open_output(RUA *rua, Output &o, uint32_t output_index, const void *value) {
  if (o.opened) return RM_INVALID_STATE;
  const int t = task_of_module(word(value, 5));
  if (t < 0 || !rua->tasks[t].opened) return RM_INVALID_PARAMETER;
  // An output serves the task whose seven outputs it is one of.
  if (output_index / kOutputsPerTask != static_cast<uint32_t>(t)) return RM_INVALID_PARAMETER;
  const uint32_t cached = word(value, 7);
  const uint32_t cached_size = word(value, 8);
  const uint32_t uncached = word(value, 9);
  const uint32_t uncached_size = word(value, 10);
  const uint32_t buffer_bytes = word(value, 1);
  const uint32_t descriptors = word(value, 2);
  if (buffer_bytes == 0 || descriptors == 0 || cached_size < buffer_bytes ||
      uncached_size < output_uncached_size(descriptors) || !rua->dram.holds(cached, cached_size) ||
      !rua->dram.holds(uncached, uncached_size)) {
    return RM_INVALID_PARAMETER;
  }
  Output fresh;
  fresh.opened = true;
  fresh.task = t;
  fresh.bit = static_cast<uint8_t>(1u << (output_index % kOutputsPerTask));
  fresh.pool = o.pool;
  o = fresh;
  Task &task = rua->tasks[t];
  task.outputs[output_index % kOutputsPerTask] = &o;
  task.refresh_masks();
  return RM_OK;
}

RMstatus set_output_property(RUA *rua, uint32_t module_id, uint32_t property, const void *value, uint32_t size) {
  const uint32_t index = static_cast<uint32_t>(output_of_module(module_id));
  Output &o = rua->outputs[index];
  if (property == RMDemuxOutputPropertyID_Open) {
    return size == 44 ? open_output(rua, o, index, value) : RM_INVALID_PARAMETER;
  }
  const bool known = property == RMDemuxOutputPropertyID_Enable || property == RMDemuxOutputPropertyID_Mode ||
                     property == RMDemuxOutputPropertyID_Start || property == RMDemuxOutputPropertyID_Stop;
  if (!known) return RM_OK;
  if (!o.opened) return RM_INVALID_STATE;
  if (size != (property == RMDemuxOutputPropertyID_Mode ? 8u : 4u)) return RM_INVALID_PARAMETER;
  Task &task = rua->tasks[o.task];
  switch (property) {
    case RMDemuxOutputPropertyID_Enable:
      o.enabled = word(value, 0) != 0;
      break;
    case RMDemuxOutputPropertyID_Mode: {
      const uint8_t mode = static_cast<const uint8_t *>(value)[0];
      if (mode > 1) return RM_INVALID_PARAMETER;
      const bool packets = mode == 0;
      if (packets != o.packet_mode) {
        o.flush();  // buffers never mix sections and packets
        o.packet_mode = packets;
      }
      break;
    }
    case RMDemuxOutputPropertyID_Start:
      o.stopped = false;
      break;
    case RMDemuxOutputPropertyID_Stop:
      o.stopped = true;
      o.flush();
      break;
    default:
      break;
  }
  task.refresh_masks();
  task.pump();
  return RM_OK;
}

RMstatus get_task_property(RUA *rua, uint32_t module_id, uint32_t property, void *value, uint32_t size) {
  Task &task = rua->tasks[task_of_module(module_id)];
  if (property != RMDemuxTaskPropertyID_OutputsWithData && property != RMDemuxTaskPropertyID_AllocatePidEntry &&
      property != RMDemuxTaskPropertyID_AllocateMatchSectionEntry) {
    return RM_NOT_SUPPORTED;
  }
  if (size != 4) return RM_INVALID_PARAMETER;
  if (!task.opened) return RM_INVALID_STATE;
  if (property == RMDemuxTaskPropertyID_OutputsWithData) {
    put_word(value, 0, task.data_mask());
    return RM_OK;
  }
  if (property == RMDemuxTaskPropertyID_AllocatePidEntry) {
    for (uint32_t i = 0; i < kPidEntryCount; ++i) {
      if (!task.entries[i].allocated) {
        task.entries[i] = PidEntry();
        task.entries[i].allocated = true;
        put_word(value, 0, i);
        return RM_OK;
      }
    }
    return RM_NO_RESOURCES;
  }
  for (uint32_t i = 0; i < kMatchEntryCount; ++i) {
    if (!task.match_entries[i]) {
      task.match_entries[i] = true;
      put_word(value, 0, i);
      return RM_OK;
    }
  }
  return RM_NO_RESOURCES;
}

RMstatus get_output_property(RUA *rua, uint32_t module_id, uint32_t property, void *value, uint32_t size) {
  Output &o = rua->outputs[output_of_module(module_id)];
  if (property == RMDemuxOutputPropertyID_StreamReport) {
    if (size != kEndOfStreamRecordSize) return RM_INVALID_PARAMETER;
    if (!o.opened) return RM_INVALID_STATE;
    if (o.stream_report_count == 0) return RM_NOT_FOUND;
    memcpy(value, o.stream_reports[0].data(), kEndOfStreamRecordSize);
    std::copy(o.stream_reports.begin() + 1, o.stream_reports.begin() + o.stream_report_count, o.stream_reports.begin());
    --o.stream_report_count;
    return RM_OK;
  }
  if (property == RMDemuxOutputPropertyID_DropReport) {
    if (size != 8) return RM_INVALID_PARAMETER;
    if (!o.opened) return RM_INVALID_STATE;
    if (o.drop_report_count == 0) return RM_NOT_FOUND;
    put_word(value, 0, o.drop_reports[0][0]);
    put_word(value, 1, o.drop_reports[0][1]);
    std::copy(o.drop_reports.begin() + 1, o.drop_reports.begin() + o.drop_report_count, o.drop_reports.begin());
    --o.drop_report_count;
    return RM_OK;
  }
  return RM_NOT_SUPPORTED;
}

bool event_signalled(RUA *rua, const RUAEvent &event) {
  const Task *task = opened_task(rua, event.module_id);
  if (task == nullptr) return false;
  if ((event.mask & RUA_EVENT_COMMAND_DONE) && task->command_done) return true;
  if ((event.mask & RUA_EVENT_FIFO_READY) && task->fifo_ready()) return true;
  if ((event.mask & RUA_EVENT_SECTION_DATA) && task->data_mask() != 0) return true;
  return false;
}

int first_signalled(RUA *rua, const RUAEvent *events, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (event_signalled(rua, events[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

RMstatus RUACreateInstance(RUA **rua, uint32_t board_index) noexcept {
  if (rua == nullptr || board_index != 0) return RM_INVALID_PARAMETER;
  *rua = new (std::nothrow) RUA();
  return *rua != nullptr ? RM_OK : RM_OUT_OF_MEMORY;
}

RMstatus RUADestroyInstance(RUA *rua) noexcept {
  if (rua == nullptr) return RM_INVALID_PARAMETER;
  delete rua;
  return RM_OK;
}

RMstatus RUASetProperty(RUA *rua, uint32_t module_id, uint32_t property_id, const void *value, uint32_t value_size,
                        uint32_t) noexcept {
  if (rua == nullptr || (value == nullptr && value_size > 0)) return RM_INVALID_PARAMETER;
  if (task_of_module(module_id) >= 0) return set_task_property(rua, module_id, property_id, value, value_size);
  if (output_of_module(module_id) >= 0) return set_output_property(rua, module_id, property_id, value, value_size);
  return module_id == RM_MODULE_ENUMERATOR ? RM_OK : RM_INVALID_PARAMETER;
}

RMstatus RUAGetProperty(RUA *rua, uint32_t module_id, uint32_t property_id, void *value, uint32_t value_size) noexcept {
  if (rua == nullptr || (value == nullptr && value_size > 0)) return RM_INVALID_PARAMETER;
  if (task_of_module(module_id) >= 0) return get_task_property(rua, module_id, property_id, value, value_size);
  if (output_of_module(module_id) >= 0) return get_output_property(rua, module_id, property_id, value, value_size);
  return module_id == RM_MODULE_ENUMERATOR ? RM_NOT_SUPPORTED : RM_INVALID_PARAMETER;
}

RMstatus RUAExchangeProperty(RUA *rua, uint32_t module_id, uint32_t property_id, const void *in, uint32_t in_size,
                             void *out, uint32_t out_size) noexcept {
  if (rua == nullptr || (in == nullptr && in_size > 0) || (out == nullptr && out_size > 0)) {
    return RM_INVALID_PARAMETER;
  }
  if (module_id == RM_MODULE_ENUMERATOR) {
    if (property_id != RMEnumeratorPropertyID_CategoryCount) return RM_NOT_SUPPORTED;
    if (in_size != 4 || out_size != 4) return RM_INVALID_PARAMETER;
    uint32_t count = 0;
    switch (word(in, 0)) {
      case RM_CATEGORY_DEMUX_ENGINE: count = kDemuxEngineCount; break;
      case RM_CATEGORY_DEMUX_TASK: count = kTaskCount; break;
      case RM_CATEGORY_DEMUX_OUTPUT: count = kOutputCount; break;
      default: break;
    }
    put_word(out, 0, count);
    return RM_OK;
  }
  if (task_of_module(module_id) >= 0) {
    if (property_id != RMDemuxTaskPropertyID_DRAMSize) return RM_NOT_SUPPORTED;
    if (in_size != 24 || out_size != 8) return RM_INVALID_PARAMETER;
    put_word(out, 0, 0);
    put_word(out, 1, task_unprotected_size(word(in, 1), word(in, 2), word(in, 3)));
    return RM_OK;
  }
  if (output_of_module(module_id) >= 0) {
    if (property_id != RMDemuxOutputPropertyID_DRAMSize) return RM_NOT_SUPPORTED;
    if (in_size != 20 || out_size != 8 || word(in, 1) == 0 || word(in, 2) == 0) return RM_INVALID_PARAMETER;
    put_word(out, 0, word(in, 1));
    put_word(out, 1, output_uncached_size(word(in, 2)));
    return RM_OK;
  }
  return RM_INVALID_PARAMETER;
}

uint32_t RUAMalloc(RUA *rua, uint32_t dram_index, uint32_t, uint32_t size) noexcept {
  if (rua == nullptr || dram_index != 0) return 0;
  try {
    return rua->dram.allocate(size);
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

RMstatus RUAFree(RUA *rua, uint32_t address) noexcept {
  if (rua == nullptr) return RM_INVALID_PARAMETER;
  return rua->dram.release(address) ? RM_OK : RM_INVALID_PARAMETER;
}

RMstatus RUAOpenPool(RUA *rua, uint32_t module_id, uint32_t buffer_count, uint32_t log2_buffer_size,
                     uint32_t direction, RUABufferPool **pool) noexcept {
  if (rua == nullptr || pool == nullptr) return RM_INVALID_PARAMETER;
  *pool = nullptr;
  if (buffer_count < kMinPoolBuffers || buffer_count > kMaxPoolBuffers || log2_buffer_size > kMaxPoolLog2) {
    return RM_INVALID_PARAMETER;
  }
  Output *output = nullptr;
  if (direction == RUA_POOL_SEND) {
    if (task_of_module(module_id) < 0 || log2_buffer_size < kMinSendLog2) return RM_INVALID_PARAMETER;
  } else if (direction == RUA_POOL_RECEIVE) {
    if ((module_id & 0x80000000u) == 0 || log2_buffer_size < kMinReceiveLog2) return RM_INVALID_PARAMETER;
    module_id &= 0x7FFFFFFFu;
    output = opened_output(rua, module_id);
    if (output == nullptr) return RM_INVALID_STATE;
    if (output->pool != nullptr) return RM_INVALID_STATE;
  } else {
    return RM_INVALID_PARAMETER;
  }
  try {
    auto p = std::make_unique<RUABufferPool>();
    p->rua = rua;
    p->module_id = module_id;
    p->send = direction == RUA_POOL_SEND;
    p->count = buffer_count;
    p->size = 1u << log2_buffer_size;
    const size_t bytes = static_cast<size_t>(p->count) * p->size;
    p->memory.reset(static_cast<uint8_t *>(aligned_alloc(kPoolAlignment, (bytes + kPoolAlignment - 1) / kPoolAlignment * kPoolAlignment)));
    if (!p->memory) return RM_OUT_OF_MEMORY;
    p->state.assign(buffer_count, BufferState::kFree);
    p->fill.assign(buffer_count, 0);
    p->ready_ring.assign(buffer_count, 0);
    p->free_stack.reserve(buffer_count);
    p->reclaim();
    rua->pools.reserve(rua->pools.size() + 1);
    if (output != nullptr) {
      p->output = output;
      output->pool = p.get();
      output->filling = -1;
      rua->tasks[output->task].refresh_masks();
    }
    *pool = p.get();
    rua->pools.push_back(std::move(p));
  } catch (const std::bad_alloc &) {
    return RM_OUT_OF_MEMORY;
  }
  return RM_OK;
}

RMstatus RUAClosePool(RUABufferPool *pool) noexcept {
  if (pool == nullptr) return RM_INVALID_PARAMETER;
  RUA *rua = pool->rua;
  auto it = std::find_if(rua->pools.begin(), rua->pools.end(), [&](const auto &p) { return p.get() == pool; });
  if (it == rua->pools.end()) return RM_INVALID_PARAMETER;
  if (Output *o = pool->output) {
    o->flush();
    o->pool = nullptr;
    Task &task = rua->tasks[o->task];
    task.refresh_masks();
    task.pump();
  }
  rua->pools.erase(it);
  return RM_OK;
}

RMstatus RUAGetBuffer(RUABufferPool *pool, uint8_t **buffer, uint32_t) noexcept {
  if (pool == nullptr || buffer == nullptr || !pool->send) return RM_INVALID_PARAMETER;
  *buffer = nullptr;
  uint32_t index;
  if (!pool->take_free(&index)) return RM_PENDING;
  pool->state[index] = BufferState::kHeld;
  *buffer = pool->buffer(index);
  return RM_OK;
}

RMstatus RUAReleaseBuffer(RUABufferPool *pool, uint8_t *buffer) noexcept {
  if (pool == nullptr) return RM_INVALID_PARAMETER;
  const int index = pool->index_of(buffer);
  if (index < 0 || pool->state[index] != BufferState::kHeld) return RM_INVALID_PARAMETER;
  pool->make_free(static_cast<uint32_t>(index));
  if (Output *o = pool->output) pool->rua->tasks[o->task].buffer_released(*o);
  return RM_OK;
}

RMstatus RUAPreparePoolForReceiveData(RUABufferPool *pool) noexcept {
  if (pool == nullptr || pool->send) return RM_INVALID_PARAMETER;
  if (Output *o = pool->output) {
    o->flush();
    Task &task = pool->rua->tasks[o->task];
    task.refresh_masks();
    task.pump();
  } else {
    pool->reclaim();
  }
  return RM_OK;
}

RMstatus RUASendData(RUA *rua, uint32_t module_id, RUABufferPool *pool, uint8_t *data, uint32_t size, void *,
                     uint32_t) noexcept {
  if (rua == nullptr || pool == nullptr || !owns_pool(rua, pool) || !pool->send || pool->module_id != module_id) {
    return RM_INVALID_PARAMETER;
  }
  Task *task = opened_task(rua, module_id);
  if (task == nullptr || !task->input_set || task->live()) return RM_INVALID_STATE;
  if (size == 0) return RM_OK;
  const int index = pool->index_holding(data, size);
  if (index < 0 || pool->state[index] != BufferState::kHeld) return RM_INVALID_PARAMETER;
  if (!task->make_room(size)) {
    task->refused_size = size;
    ++task->counters.refused_sends;
    return RM_FIFO_FULL;
  }
  task->counters.bytes_in += size;
  task->refused_size = 0;
  task->eos_pending = false;  // more data: an announced end of stream is not the end
  task->take(data, size);
  return RM_OK;
}

RMstatus RUAReceiveData(RUA *rua, uint32_t module_id, RUABufferPool *pool, uint8_t **buffer, uint32_t *size, void *,
                        uint32_t *) noexcept {
  if (rua == nullptr || buffer == nullptr || size == nullptr) return RM_INVALID_PARAMETER;
  *buffer = nullptr;
  *size = 0;
  Output *o = opened_output(rua, module_id);
  if (o == nullptr) return RM_INVALID_STATE;
  if (pool == nullptr || pool != o->pool) return RM_INVALID_PARAMETER;
  uint32_t index;
  if (pool->ready_count > 0) {
    index = pool->pop_ready();
  } else if (o->filling >= 0 && pool->fill[o->filling] > 0) {
    index = static_cast<uint32_t>(o->filling);
    o->filling = -1;
  } else {
    return RM_PENDING;
  }
  pool->state[index] = BufferState::kHeld;
  *buffer = pool->buffer(index);
  *size = pool->fill[index];
  return RM_OK;
}

RMstatus RUAResetEvent(RUA *rua, const RUAEvent *event) noexcept {
  if (rua == nullptr || event == nullptr) return RM_INVALID_PARAMETER;
  const int t = task_of_module(event->module_id);
  if (t < 0) return RM_INVALID_PARAMETER;
  if (event->mask & RUA_EVENT_COMMAND_DONE) rua->tasks[t].command_done = false;
  return RM_OK;
}

RMstatus RUAWaitForMultipleEvents(RUA *rua, const RUAEvent *events, uint32_t event_count, uint32_t timeout_us,
                                  uint32_t *index) noexcept {
  if (rua == nullptr || events == nullptr || event_count == 0 || index == nullptr) return RM_INVALID_PARAMETER;
  for (uint32_t i = 0; i < event_count; ++i) {
    if (task_of_module(events[i].module_id) < 0) return RM_INVALID_PARAMETER;
  }
  std::array<Task *, kTaskCount> live{};
  size_t live_count = 0;
  for (uint32_t i = 0; i < event_count; ++i) {
    Task *task = opened_task(rua, events[i].module_id);
    if (task != nullptr && task->running && task->live() &&
        std::find(live.begin(), live.begin() + live_count, task) == live.begin() + live_count) {
      live[live_count++] = task;
    }
  }
  for (size_t i = 0; i < live_count; ++i) live[i]->pull();
  int hit = first_signalled(rua, events, event_count);
  // Only live input changes while waiting: file data is processed when it is sent, so a wait
  // on file input with nothing signalled ends at once.
  if (hit < 0 && live_count > 0) {
    const int64_t deadline = chansweep::clock::monotonic_us() + timeout_us;
    while (hit < 0) {
      const int64_t now = chansweep::clock::monotonic_us();
      if (now >= deadline) break;
      int64_t wake = deadline;
      for (size_t i = 0; i < live_count; ++i) wake = std::min(wake, live[i]->next_due_us());
      chansweep::clock::sleep_until_us(std::min(std::max(wake, now + kLiveMinSleepUs), deadline));
      for (size_t i = 0; i < live_count; ++i) live[i]->pull();
      hit = first_signalled(rua, events, event_count);
    }
  }
  if (hit < 0) return RM_TIMEOUT;
  *index = static_cast<uint32_t>(hit);
  return RM_OK;
}

const char *RMstatusToString(RMstatus status) noexcept {
  switch (status) {
    case RM_OK: return "RM_OK";
    case RM_PENDING: return "RM_PENDING";
    case RM_ERROR: return "RM_ERROR";
    case RM_INVALID_PARAMETER: return "RM_INVALID_PARAMETER";
    case RM_NOT_SUPPORTED: return "RM_NOT_SUPPORTED";
    case RM_INVALID_STATE: return "RM_INVALID_STATE";
    case RM_TIMEOUT: return "RM_TIMEOUT";
    case RM_FIFO_FULL: return "RM_FIFO_FULL";
    case RM_NOT_FOUND: return "RM_NOT_FOUND";
    case RM_NO_RESOURCES: return "RM_NO_RESOURCES";
    case RM_OUT_OF_MEMORY: return "RM_OUT_OF_MEMORY";
    case RM_END_OF_FILE: return "RM_END_OF_FILE";
  }
  return "RM_UNKNOWN_STATUS";
}

struct RMFile {
  int fd = -1;
  // Read ahead in large blocks: a scan reads a recording in 32768-byte chunks, and a system call
  // per chunk costs more than copying the chunk out of a block.
  std::unique_ptr<uint8_t, FreeDeleter> ahead;
  size_t have = 0;
  size_t at = 0;
};

RMFile *RMOpenFile(const char *name, uint32_t mode) noexcept {
  if (name == nullptr || mode != RM_FILE_OPEN_READ) return nullptr;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  RMFile *file = new (std::nothrow) RMFile;
  void *ahead = nullptr;
  if (file == nullptr || posix_memalign(&ahead, kPoolAlignment, kReadAheadBytes) != 0) {
    delete file;
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  file->ahead.reset(static_cast<uint8_t *>(ahead));
  return file;
}

RMstatus RMReadFile(RMFile *file, uint8_t *buffer, uint32_t size, uint32_t *count) noexcept {
  if (file == nullptr || count == nullptr || (buffer == nullptr && size > 0)) return RM_INVALID_PARAMETER;
  *count = 0;
  size_t total = 0;
  while (total < size) {
    if (file->at == file->have) {
      const ssize_t got = read(file->fd, file->ahead.get(), kReadAheadBytes);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (total > 0) break;  // the error comes with the next call; these bytes are not lost
        return RM_ERROR;
      }
      if (got == 0) break;
      file->have = static_cast<size_t>(got);
      file->at = 0;
    }
    const size_t n = std::min<size_t>(size - total, file->have - file->at);
    memcpy(buffer + total, file->ahead.get() + file->at, n);
    file->at += n;
    total += n;
  }
  *count = static_cast<uint32_t>(total);
  return total == 0 && size > 0 ? RM_END_OF_FILE : RM_OK;
}

RMstatus RMCloseFile(RMFile *file) noexcept {
  if (file == nullptr) return RM_INVALID_PARAMETER;
  const int result = close(file->fd);
  delete file;
  return result == 0 ? RM_OK : RM_ERROR;
}

RMstatus media_sdk_get_counters(RUA *rua, uint32_t task_module_id, media_sdk_counters *counters) noexcept {
  if (rua == nullptr || counters == nullptr) return RM_INVALID_PARAMETER;
  const Task *task = opened_task(rua, task_module_id);
  if (task == nullptr) return RM_INVALID_STATE;
  *counters = task->counters;
  return RM_OK;
}

void media_sdk_set_live_source(int input, ts_live_source *source) noexcept {
  if (input != TS_LIVE_INPUT_SERIAL && input != TS_LIVE_INPUT_PARALLEL) return;
  LiveRegistry &r = live_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.sources[input] = source;
  ++r.generations[input];
}

void media_sdk_set_default_source_provider(ts_live_source *(*provider)(int input)) noexcept {
  LiveRegistry &r = live_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.provider = provider;
}
