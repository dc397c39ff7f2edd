// Memory of the media SDK stand-in: simulated DRAM blocks and the buffer pools over host memory.
#include "emulated/media_sdk/memory.hpp"

#include <cstdlib>

namespace chansweep::media_sdk {
namespace {

// Hands out simulated DRAM addresses by searching the gaps between recorded blocks, and tracks
// which host buffers of a pool are free or ready. Pool buffers are known by index: taken from a
// stack when free, queued in a ring once filled, and returned through make_free. The state array
// lets reclaim rebuild the stack and ring without touching held buffers.
constexpr uint64_t kDramBase = 0x10000000;
constexpr uint64_t kDramEnd = 0x20000000;
constexpr uint64_t kDramAlign = 64;
// Pool buffers start on page boundaries, like DMA buffers; reads into them copy fastest.
constexpr size_t kPoolAlignment = 4096;

}  // namespace

uint32_t Dram::allocate(uint32_t size) {
  if (size == 0) return 0;
  // Computed in 64 bits so that a size near UINT32_MAX cannot wrap; 100 bytes become 128.
  const uint64_t want = (static_cast<uint64_t>(size) + kDramAlign - 1) / kDramAlign * kDramAlign;
  uint64_t at = kDramBase;
  for (const auto &[address, length] : blocks_) {
    if (address - at >= want) break;
    at = (address + length + kDramAlign - 1) / kDramAlign * kDramAlign;
  }
  // Block ends are rounded up within the range, so at is at most kDramEnd and the subtraction
  // cannot wrap.
  if (kDramEnd - at < want) return 0;
  blocks_.emplace(static_cast<uint32_t>(at), size);
  return static_cast<uint32_t>(at);
}

bool Dram::release(uint32_t address) { return blocks_.erase(address) == 1; }

bool Dram::holds(uint32_t address, uint32_t size) const {
  if (size == 0) return true;
  auto it = blocks_.find(address);
  return it != blocks_.end() && it->second >= size;
}

}  // namespace chansweep::media_sdk

bool RUABufferPool::allocate(uint32_t buffer_count, uint32_t buffer_size) {
  count = buffer_count;
  size = buffer_size;
  constexpr size_t align = chansweep::media_sdk::kPoolAlignment;
  const size_t bytes = static_cast<size_t>(count) * size;
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to whole
  // pages.
  memory.reset(static_cast<uint8_t *>(aligned_alloc(align, (bytes + align - 1) / align * align)));
  if (!memory) return false;
  state.assign(count, BufferState::kFree);
  fill.assign(count, 0);
  ready_ring.assign(count, 0);
  free_stack.reserve(count);
  reclaim();
  return true;
}

int RUABufferPool::index_of(const uint8_t *pointer) const {
  const uintptr_t base = reinterpret_cast<uintptr_t>(memory.get());
  const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
  if (at < base) return -1;
  const uintptr_t offset = at - base;
  if (offset % size != 0 || offset / size >= count) return -1;
  return static_cast<int>(offset / size);
}

int RUABufferPool::index_holding(const uint8_t *pointer, uint32_t length) const {
  const uintptr_t base = reinterpret_cast<uintptr_t>(memory.get());
  const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
  if (at < base) return -1;
  const uintptr_t offset = at - base;
  // A range may start inside a buffer but not cross its end: 1000 bytes into a 4096-byte buffer,
  // at most 3096 fit.
  if (offset / size >= count || length > size - offset % size) return -1;
  return static_cast<int>(offset / size);
}

bool RUABufferPool::take_free(uint32_t *index) {
  if (free_stack.empty()) return false;
  *index = free_stack.back();
  free_stack.pop_back();
  return true;
}

void RUABufferPool::make_free(uint32_t index) {
  state[index] = BufferState::kFree;
  if (!send) fill[index] = 0;
  free_stack.push_back(index);
}

void RUABufferPool::push_ready(uint32_t index) {
  state[index] = BufferState::kReady;
  // With count 4, head 3 and two queued, the next index goes to slot 1.
  ready_ring[(ready_head + ready_count) % count] = index;
  ++ready_count;
}

// The caller must check ready_count first and set the buffer's new state itself.
uint32_t RUABufferPool::pop_ready() {
  const uint32_t index = ready_ring[ready_head];
  ready_head = (ready_head + 1) % count;
  --ready_count;
  return index;
}

void RUABufferPool::reclaim() {
  free_stack.clear();
  ready_head = 0;
  ready_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (state[i] != BufferState::kHeld) make_free(i);
  }
}
