// The handles behind the media SDK stand-in's C entry points: an SDK instance and an open file.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "emulated/media_sdk/memory.hpp"
#include "emulated/media_sdk/task.hpp"
#include "util/memory.hpp"

// An SDK instance: its DRAM, its demultiplexer and the pools opened on it.
struct RUA {
  chansweep::media_sdk::Dram dram;
  chansweep::media_sdk::Demux demux;
  std::vector<std::unique_ptr<RUABufferPool>> pools;

  bool owns(const RUABufferPool *pool) const;
};

// A file opened for reading. Each read from the file goes straight into the caller's buffer and
// on into a large read-ahead block that serves the next requests: a scan reads a recording in
// 32768-byte chunks, and a system call per chunk costs more than copying a chunk out of the block.
struct RMFile {
  int fd = -1;
  chansweep::HeapPtr<uint8_t> ahead;
  size_t have = 0;
  size_t at = 0;
};
