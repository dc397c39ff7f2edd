// Memory of the media SDK stand-in: the simulated DRAM address space that RUAMalloc hands out, and
// the pools of host buffers that file data is sent from and sections are received into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "util/memory.hpp"

struct RUA;

namespace chansweep::media_sdk {

struct Output;

// The simulated DRAM: 256 MiB of 32-bit addresses, blocks aligned to 64 bytes, first fit.
class Dram {
 public:
  // The address of a new block of size bytes; 0 when size is 0 or no room is left.
  uint32_t allocate(uint32_t size);
  // False when address starts no block.
  bool release(uint32_t address);
  // True when address starts a block of at least size bytes (or size is 0).
  bool holds(uint32_t address, uint32_t size) const;

 private:
  std::map<uint32_t, uint32_t> blocks_;
};

enum class BufferState : uint8_t { kFree, kFilling, kReady, kHeld };

}  // namespace chansweep::media_sdk

// A pool of equal buffers in one page-aligned block: free ones on a stack, receive buffers that
// hold data in a ring in the order they were filled.
struct RUABufferPool {
  using BufferState = chansweep::media_sdk::BufferState;

  RUA *rua = nullptr;
  uint32_t module_id = 0;  // the task (send) or output (receive) module, without bit 31
  bool send = false;
  chansweep::media_sdk::Output *output = nullptr;  // receive pool: the output it serves while attached
  uint32_t count = 0;
  uint32_t size = 0;
  chansweep::HeapPtr<uint8_t> memory;
  std::vector<BufferState> state;
  std::vector<uint32_t> fill;  // bytes held by each receive buffer
  std::vector<uint32_t> free_stack;
  std::vector<uint32_t> ready_ring;
  uint32_t ready_head = 0;
  uint32_t ready_count = 0;

  // Allocates buffer_count free buffers of buffer_size bytes; false when the host memory is
  // exhausted. std::bad_alloc may come from the bookkeeping.
  bool allocate(uint32_t buffer_count, uint32_t buffer_size);

  uint8_t *buffer(uint32_t index) { return memory.get() + static_cast<size_t>(index) * size; }
  // Index of the buffer that starts at pointer, or -1.
  int index_of(const uint8_t *pointer) const;
  // Index of the buffer that holds [pointer, pointer + length), or -1.
  int index_holding(const uint8_t *pointer, uint32_t length) const;

  bool take_free(uint32_t *index);
  void make_free(uint32_t index);
  void push_ready(uint32_t index);
  uint32_t pop_ready();
  // Every buffer the caller does not hold becomes free.
  void reclaim();
};
