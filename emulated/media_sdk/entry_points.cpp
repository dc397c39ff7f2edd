// The media SDK stand-in's C entry points (the RUA and RM calls of platform/media_sdk.h and the
// stand-in's own extensions): handle checks over the demultiplexer, pools and files.
#include "emulated/media_sdk/entry_points.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "emulated/media_sdk/properties.hpp"
#include "platform/ts_live_source.h"

namespace {

using chansweep::media_sdk::Output;
using chansweep::media_sdk::Task;

constexpr uint32_t kMinPoolBuffers = 1;
constexpr uint32_t kMaxPoolBuffers = 256;
constexpr uint32_t kMinSendLog2 = 8;
constexpr uint32_t kMinReceiveLog2 = 12;  // a receive buffer holds the largest section
constexpr uint32_t kMaxPoolLog2 = 22;
constexpr uint32_t kReceivePoolBit = 0x80000000u;

constexpr size_t kReadAheadBytes = 1 << 18;
constexpr size_t kReadAheadAlignment = 4096;

}  // namespace

bool RUA::owns(const RUABufferPool *pool) const {
  return std::any_of(pools.begin(), pools.end(), [&](const auto &p) { return p.get() == pool; });
}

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
  return chansweep::media_sdk::set_property(rua->dram, rua->demux, module_id, property_id, value, value_size);
}

RMstatus RUAGetProperty(RUA *rua, uint32_t module_id, uint32_t property_id, void *value, uint32_t value_size) noexcept {
  if (rua == nullptr || (value == nullptr && value_size > 0)) return RM_INVALID_PARAMETER;
  return chansweep::media_sdk::get_property(rua->demux, module_id, property_id, value, value_size);
}

RMstatus RUAExchangeProperty(RUA *rua, uint32_t module_id, uint32_t property_id, const void *in, uint32_t in_size,
                             void *out, uint32_t out_size) noexcept {
  if (rua == nullptr || (in == nullptr && in_size > 0) || (out == nullptr && out_size > 0)) {
    return RM_INVALID_PARAMETER;
  }
  return chansweep::media_sdk::exchange_property(module_id, property_id, in, in_size, out, out_size);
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
    if (chansweep::media_sdk::task_of_module(module_id) < 0 || log2_buffer_size < kMinSendLog2) {
      return RM_INVALID_PARAMETER;
    }
  } else if (direction == RUA_POOL_RECEIVE) {
    if ((module_id & kReceivePoolBit) == 0 || log2_buffer_size < kMinReceiveLog2) return RM_INVALID_PARAMETER;
    module_id &= ~kReceivePoolBit;
    output = rua->demux.opened_output(module_id);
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
    if (!p->allocate(buffer_count, 1u << log2_buffer_size)) return RM_OUT_OF_MEMORY;
    rua->pools.reserve(rua->pools.size() + 1);
    if (output != nullptr) {
      p->output = output;
      output->pool = p.get();
      output->filling = -1;
      output->task->refresh_masks();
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
    o->task->refresh_masks();
    o->task->pump();
  }
  rua->pools.erase(it);
  return RM_OK;
}

RMstatus RUAGetBuffer(RUABufferPool *pool, uint8_t **buffer, uint32_t) noexcept {
  if (pool == nullptr || buffer == nullptr || !pool->send) return RM_INVALID_PARAMETER;
  *buffer = nullptr;
  uint32_t index;
  if (!pool->take_free(&index)) return RM_PENDING;
  pool->state[index] = chansweep::media_sdk::BufferState::kHeld;
  *buffer = pool->buffer(index);
  return RM_OK;
}

RMstatus RUAReleaseBuffer(RUABufferPool *pool, uint8_t *buffer) noexcept {
  if (pool == nullptr) return RM_INVALID_PARAMETER;
  const int index = pool->index_of(buffer);
  if (index < 0 || pool->state[index] != chansweep::media_sdk::BufferState::kHeld) return RM_INVALID_PARAMETER;
  pool->make_free(static_cast<uint32_t>(index));
  if (Output *o = pool->output) o->task->buffer_released(*o);
  return RM_OK;
}

RMstatus RUAPreparePoolForReceiveData(RUABufferPool *pool) noexcept {
  if (pool == nullptr || pool->send) return RM_INVALID_PARAMETER;
  if (Output *o = pool->output) {
    o->flush();
    o->task->refresh_masks();
    o->task->pump();
  } else {
    pool->reclaim();
  }
  return RM_OK;
}

RMstatus RUASendData(RUA *rua, uint32_t module_id, RUABufferPool *pool, uint8_t *data, uint32_t size, void *,
                     uint32_t) noexcept {
  if (rua == nullptr || pool == nullptr || !rua->owns(pool) || !pool->send || pool->module_id != module_id) {
    return RM_INVALID_PARAMETER;
  }
  Task *task = rua->demux.opened_task(module_id);
  if (task == nullptr || !task->input_set || task->live()) return RM_INVALID_STATE;
  if (size == 0) return RM_OK;
  const int index = pool->index_holding(data, size);
  if (index < 0 || pool->state[index] != chansweep::media_sdk::BufferState::kHeld) return RM_INVALID_PARAMETER;
  return task->send(data, size);
}

RMstatus RUAReceiveData(RUA *rua, uint32_t module_id, RUABufferPool *pool, uint8_t **buffer, uint32_t *size, void *,
                        uint32_t *) noexcept {
  if (rua == nullptr || buffer == nullptr || size == nullptr) return RM_INVALID_PARAMETER;
  *buffer = nullptr;
  *size = 0;
  Output *o = rua->demux.opened_output(module_id);
  if (o == nullptr) return RM_INVALID_STATE;
  if (pool == nullptr || pool != o->pool) return RM_INVALID_PARAMETER;
  return o->receive(buffer, size) ? RM_OK : RM_PENDING;
}

RMstatus RUAResetEvent(RUA *rua, const RUAEvent *event) noexcept {
  if (rua == nullptr || event == nullptr) return RM_INVALID_PARAMETER;
  const int t = chansweep::media_sdk::task_of_module(event->module_id);
  if (t < 0) return RM_INVALID_PARAMETER;
  if (event->mask & RUA_EVENT_COMMAND_DONE) rua->demux.tasks[t].command_done = false;
  return RM_OK;
}

RMstatus RUAWaitForMultipleEvents(RUA *rua, const RUAEvent *events, uint32_t event_count, uint32_t timeout_us,
                                  uint32_t *index) noexcept {
  if (rua == nullptr || events == nullptr || event_count == 0 || index == nullptr) return RM_INVALID_PARAMETER;
  return rua->demux.wait(events, event_count, timeout_us, index);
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

RMFile *RMOpenFile(const char *name, uint32_t mode) noexcept {
  if (name == nullptr || mode != RM_FILE_OPEN_READ) return nullptr;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  RMFile *file = new (std::nothrow) RMFile;
  void *ahead = nullptr;
  if (file == nullptr || posix_memalign(&ahead, kReadAheadAlignment, kReadAheadBytes) != 0) {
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
    if (file->at < file->have) {
      const size_t n = std::min<size_t>(size - total, file->have - file->at);
      memcpy(buffer + total, file->ahead.get() + file->at, n);
      file->at += n;
      total += n;
      continue;
    }
    // One call fills the rest of the caller's buffer and the read-ahead block behind it.
    iovec parts[2] = {{buffer + total, std::min<size_t>(size - total, SSIZE_MAX - kReadAheadBytes)},
                      {file->ahead.get(), kReadAheadBytes}};
    const ssize_t got = readv(file->fd, parts, 2);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;  // the error comes with the next call; these bytes are not lost
      return RM_ERROR;
    }
    if (got == 0) break;
    const size_t direct = std::min(static_cast<size_t>(got), parts[0].iov_len);
    total += direct;
    file->have = static_cast<size_t>(got) - direct;
    file->at = 0;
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
  const Task *task = rua->demux.opened_task(task_module_id);
  if (task == nullptr) return RM_INVALID_STATE;
  *counters = task->counters;
  return RM_OK;
}

void media_sdk_set_live_source(int input, ts_live_source *source) noexcept {
  chansweep::media_sdk::set_live_source(input, source);
}

void media_sdk_set_default_source_provider(ts_live_source *(*provider)(int input)) noexcept {
  chansweep::media_sdk::set_default_source_provider(provider);
}
