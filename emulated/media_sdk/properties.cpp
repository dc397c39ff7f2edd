// Property dispatch of the media SDK stand-in: each number's 32-bit words onto the enumerator, the
// tasks (input, commands, PID entries, PAT filter) and the outputs (opening, mode, status reports).
#include "emulated/media_sdk/properties.hpp"

#include <algorithm>
#include <cstring>

namespace chansweep::media_sdk {
namespace {

// Decodes property values as arrays of 32-bit words and applies them to a task or an output chosen
// by module number. A task has to be opened before its other known properties work, and an output
// can open only on an opened task. Changes to PID entries or the PAT filter end by updating the
// affected routes, while output changes refresh the task's masks and then pump it. The size
// queries use the same formulas that the open calls check, so a caller can ask, allocate DRAM and
// then open.
constexpr uint32_t kDemuxEngineCount = 1;
// Sizes the task and the outputs ask for: fixed control blocks plus what the parameters need.
constexpr uint32_t kTaskControlBytes = 0x8000;
constexpr uint32_t kOutputDescriptorBytes = 64;
constexpr uint32_t kOutputControlBytes = 0x1000;

// Copies through memcpy because the caller's value may not be aligned for uint32_t. There is no
// bounds check here, so the property's size must be checked before a word is read.
uint32_t word(const void *value, size_t index) {
  uint32_t w;
  memcpy(&w, static_cast<const uint8_t *>(value) + index * sizeof w, sizeof w);
  return w;
}

void put_word(void *value, size_t index, uint32_t w) {
  memcpy(static_cast<uint8_t *>(value) + index * sizeof w, &w, sizeof w);
}

// Saturates instead of wrapping, so an enormous request cannot turn into a small size that a tiny
// block would satisfy.
uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// For a FIFO of 0x10000 bytes and 4 entries of 256 bytes this gives 0x8000 + 0x10000 + 0x400 =
// 0x18400.
uint32_t task_unprotected_size(uint32_t fifo_bytes, uint32_t entries, uint32_t entry_bytes) {
  return clamp32(uint64_t{kTaskControlBytes} + fifo_bytes + uint64_t{entries} * entry_bytes);
}

// 16 descriptors need 4096 + 16 * 64 = 5120 bytes.
uint32_t output_uncached_size(uint32_t descriptors) {
  return clamp32(uint64_t{kOutputControlBytes} + uint64_t{descriptors} * kOutputDescriptorBytes);
}

// Reads the 4-byte entry index of a PID-entry property; NULL when it names no allocated entry.
PidEntry *pid_entry(Task &task, const void *value) {
  const uint32_t index = word(value, 0);
  if (index >= kPidEntryCount || !task.entries[index].allocated) return nullptr;
  return &task.entries[index];
}

// Tests the full word before callers narrow it to 8 bits; otherwise 0x100 would pass as an empty
// mask.
bool valid_output_mask(uint32_t mask) { return (mask & ~static_cast<uint32_t>(kAllOutputs)) == 0; }

bool valid_match_entry(const Task &task, uint32_t index) {
  return index < kMatchEntryCount && task.match_entries[index];
}

// Words 1, 2 and 6 give the FIFO size, entry count and entry size; words 9 and 10 give the DRAM
// block and its size. A task that is already open is refused and keeps its state.
RMstatus open_task(const Dram &dram, Task &task, const void *value) {
  if (task.opened) return RM_INVALID_STATE;
  const uint32_t fifo_bytes = word(value, 1);
  const uint32_t block = word(value, 9);
  const uint32_t block_size = word(value, 10);
  // The stated size must cover the requirement, and the address must start a DRAM block at least
  // that large.
  if (block_size < task_unprotected_size(fifo_bytes, word(value, 2), word(value, 6)) ||
      !dram.holds(block, block_size)) {
    return RM_INVALID_PARAMETER;
  }
  // The FIFO holds at least two live steps, and what the caller asked for file data.
  const size_t capacity = std::max<size_t>(fifo_bytes, 2 * kLiveStepBytes);
  return task.open(static_cast<uint32_t>(capacity)) ? RM_OK : RM_OUT_OF_MEMORY;
}

// PID entries: the first word names the entry.
RMstatus set_pid_entry_property(Task &task, uint32_t property, const void *value, uint32_t size) {
  if (size < 4) return RM_INVALID_PARAMETER;
  PidEntry *entry = pid_entry(task, value);
  if (entry == nullptr) return RM_INVALID_PARAMETER;
  // Remembered before the switch, because setting a PID or freeing the entry overwrites it and the
  // old route still has to be updated.
  const unsigned old_pid = entry->pid;
  switch (property) {
    case RMDemuxTaskPropertyID_PidEntry: {
      if (size != 16 || word(value, 1) >= kPidCount) return RM_INVALID_PARAMETER;
      const bool had_pid = entry->has_pid;
      entry->pid = static_cast<uint16_t>(word(value, 1));
      entry->has_pid = true;
      if (had_pid) task.update_route(old_pid);
      break;
    }
    case RMDemuxTaskPropertyID_PidEntryAddOutputs:
    case RMDemuxTaskPropertyID_PidEntryRemoveOutputs: {
      // Adding or removing outputs works on the entry's current mask: adding 0x02 to 0x05 gives
      // 0x07, and then removing 0x04 leaves 0x03. It is allowed before the entry has a PID.
      if (size != 8 || !valid_output_mask(word(value, 1))) return RM_INVALID_PARAMETER;
      const uint8_t mask = static_cast<uint8_t>(word(value, 1));
      if (property == RMDemuxTaskPropertyID_PidEntryAddOutputs) {
        entry->outputs |= mask;
      } else {
        entry->outputs &= static_cast<uint8_t>(~mask);
      }
      break;
    }
    case RMDemuxTaskPropertyID_PidEntryEnable:
      if (size != 4) return RM_INVALID_PARAMETER;
      // Enabling needs a PID to route; disabling has no such condition.
      if (!entry->has_pid) return RM_INVALID_STATE;
      entry->enabled = true;
      break;
    case RMDemuxTaskPropertyID_PidEntryDisable:
      if (size != 4) return RM_INVALID_PARAMETER;
      entry->enabled = false;
      break;
    case RMDemuxTaskPropertyID_FreePidEntry:
      if (size != 4) return RM_INVALID_PARAMETER;
      *entry = PidEntry();
      break;
    default:
      break;
  }
  // Moving an entry from PID 0x100 to 0x200 updates both routes, so the old PID stops counting
  // this entry and the new one starts to.
  if (entry->has_pid) task.update_route(entry->pid);
  task.update_route(old_pid);
  return RM_OK;
}

// The first switch settles Open, the opened check and unknown numbers; the second applies the
// rest. A new property must be listed in both, or handled by set_pid_entry_property, since one
// absent from the first is accepted without effect.
RMstatus set_task_property(const Dram &dram, Task &task, uint32_t property, const void *value, uint32_t size) {
  auto needs = [&](uint32_t wanted) { return size == wanted; };
  switch (property) {
    case RMDemuxTaskPropertyID_Open:
      return needs(56) ? open_task(dram, task, value) : RM_INVALID_PARAMETER;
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
      // Unknown properties succeed without their value being read, even on a task that is not
      // open.
      return RM_OK;
  }
  switch (property) {
    case RMDemuxTaskPropertyID_InputSource: {
      if (!needs(8)) return RM_INVALID_PARAMETER;
      const uint32_t input = word(value, 0);
      if (input != kInputFile && input != kInputSerial && input != kInputParallel) return RM_INVALID_PARAMETER;
      task.select_input(input);
      return RM_OK;
    }
    case RMDemuxTaskPropertyID_Command:
      return needs(4) ? task.command(word(value, 0)) : RM_INVALID_PARAMETER;
    case RMDemuxTaskPropertyID_EndOfStream:
      if (!needs(kEndOfStreamRecordSize)) return RM_INVALID_PARAMETER;
      // The end-of-stream record belongs to file input, so a task on live input refuses it.
      if (task.live()) return RM_INVALID_STATE;
      task.end_of_stream(static_cast<const uint8_t *>(value));
      return RM_OK;
    case RMDemuxTaskPropertyID_MatchSectionEntry:
      if (!needs(44)) return RM_INVALID_PARAMETER;
      // Only the entry index in the first word is checked; the other 40 bytes are not read here.
      return valid_match_entry(task, word(value, 0)) ? RM_OK : RM_INVALID_PARAMETER;
    case RMDemuxTaskPropertyID_PATPidEntry:
      if (!needs(8)) return RM_INVALID_PARAMETER;
      // Records that the PAT entry was set up, which enabling requires; the value's words are not
      // used.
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
      // The PAT travels on PID 0, so changes to its outputs or enabled state update that route.
      task.update_route(0);
      return RM_OK;
    }
    case RMDemuxTaskPropertyID_PATPidEntryEnable:
      // The value names a match entry, which must have been allocated through get_property
      // beforehand.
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
      // Only the PID-entry properties get this far, because the first switch has already returned
      // for unknown numbers.
      return set_pid_entry_property(task, property, value, size);
  }
}

RMstatus open_output(const Dram &dram, Demux &demux, uint32_t output_index, const void *value) {
  Output &o = demux.outputs[output_index];
  if (o.opened) return RM_INVALID_STATE;
  // Word 5 carries the module number of the task to serve; that task must be open already.
  const int t = task_of_module(word(value, 5));
  if (t < 0 || !demux.tasks[t].opened) return RM_INVALID_PARAMETER;
  // An output serves the task whose seven outputs it is one of.
  if (output_index / kOutputsPerTask != static_cast<uint32_t>(t)) return RM_INVALID_PARAMETER;
  const uint32_t cached = word(value, 7);
  const uint32_t cached_size = word(value, 8);
  const uint32_t uncached = word(value, 9);
  const uint32_t uncached_size = word(value, 10);
  const uint32_t buffer_bytes = word(value, 1);
  const uint32_t descriptors = word(value, 2);
  // The cached block holds the data buffer and the uncached one the control area and descriptors.
  // Each must be large enough for its use and start a DRAM block of at least the stated size.
  if (buffer_bytes == 0 || descriptors == 0 || cached_size < buffer_bytes ||
      uncached_size < output_uncached_size(descriptors) || !dram.holds(cached, cached_size) ||
      !dram.holds(uncached, uncached_size)) {
    return RM_INVALID_PARAMETER;
  }
  Task &task = demux.tasks[t];
  // Starting from a fresh Output clears whatever an earlier use left behind. The pool pointer is
  // carried over so that a pool attached before opening stays attached.
  Output fresh;
  fresh.opened = true;
  fresh.task = &task;
  // The bit is the output's position within its task: with seven outputs per task, output 9 is
  // position 2 of task 1 and gets 0x04.
  fresh.bit = static_cast<uint8_t>(1u << (output_index % kOutputsPerTask));
  fresh.pool = o.pool;
  // Assigning in place keeps the Output's address, so pointers to it remain valid.
  o = fresh;
  task.outputs[output_index % kOutputsPerTask] = &o;
  task.refresh_masks();
  return RM_OK;
}

RMstatus set_output_property(const Dram &dram, Demux &demux, uint32_t output_index, uint32_t property,
                             const void *value, uint32_t size) {
  if (property == RMDemuxOutputPropertyID_Open) {
    return size == 44 ? open_output(dram, demux, output_index, value) : RM_INVALID_PARAMETER;
  }
  const bool known = property == RMDemuxOutputPropertyID_Enable || property == RMDemuxOutputPropertyID_Mode ||
                     property == RMDemuxOutputPropertyID_Start || property == RMDemuxOutputPropertyID_Stop;
  // Checked before the opened state, so an unknown property succeeds on a closed output too.
  if (!known) return RM_OK;
  Output &o = demux.outputs[output_index];
  if (!o.opened) return RM_INVALID_STATE;
  if (size != (property == RMDemuxOutputPropertyID_Mode ? 8u : 4u)) return RM_INVALID_PARAMETER;
  switch (property) {
    case RMDemuxOutputPropertyID_Enable:
      o.enabled = word(value, 0) != 0;
      break;
    case RMDemuxOutputPropertyID_Mode: {
      // The mode is only the first byte of the 8-byte value: 0 selects packets, 1 selects
      // sections.
      const uint8_t mode = static_cast<const uint8_t *>(value)[0];
      if (mode > 1) return RM_INVALID_PARAMETER;
      const bool packets = mode == 0;
      // Setting the mode already in use keeps the buffered data.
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
  // The masks come first so that pump() works with the output's new state. Settings refused above
  // return before reaching this.
  o.task->refresh_masks();
  o.task->pump();
  return RM_OK;
}

RMstatus get_task_property(Task &task, uint32_t property, void *value, uint32_t size) {
  // An unsupported property is reported as such before the size or the task's state is looked at.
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
  // Reading this property has a side effect: each successful call claims the lowest free entry and
  // returns its index. With entries 0 and 2 in use, the next call returns 1.
  if (property == RMDemuxTaskPropertyID_AllocatePidEntry) {
    for (uint32_t i = 0; i < kPidEntryCount; ++i) {
      if (!task.entries[i].allocated) {
        // Clearing the slot before claiming it ensures that no earlier PID or output mask carries
        // over.
        task.entries[i] = PidEntry();
        task.entries[i].allocated = true;
        put_word(value, 0, i);
        return RM_OK;
      }
    }
    return RM_NO_RESOURCES;
  }
  // Match entries are claimed the same way, but each is just an in-use flag.
  for (uint32_t i = 0; i < kMatchEntryCount; ++i) {
    if (!task.match_entries[i]) {
      task.match_entries[i] = true;
      put_word(value, 0, i);
      return RM_OK;
    }
  }
  return RM_NO_RESOURCES;
}

RMstatus get_output_property(Output &o, uint32_t property, void *value, uint32_t size) {
  if (property == RMDemuxOutputPropertyID_StreamReport) {
    if (size != kEndOfStreamRecordSize) return RM_INVALID_PARAMETER;
    if (!o.opened) return RM_INVALID_STATE;
    // Reading a report removes it, so callers can repeat the call until RM_NOT_FOUND to drain
    // them.
    return o.pop_stream_report(static_cast<uint8_t *>(value)) ? RM_OK : RM_NOT_FOUND;
  }
  if (property == RMDemuxOutputPropertyID_DropReport) {
    if (size != 8) return RM_INVALID_PARAMETER;
    if (!o.opened) return RM_INVALID_STATE;
    uint32_t kind = 0;
    uint32_t count = 0;
    // The caller's value is written only after a report was popped; on RM_NOT_FOUND it stays as it
    // was.
    if (!o.pop_drop_report(&kind, &count)) return RM_NOT_FOUND;
    put_word(value, 0, kind);
    put_word(value, 1, count);
    return RM_OK;
  }
  return RM_NOT_SUPPORTED;
}

}  // namespace

// Modules are tried as a task, then as an output. The enumerator accepts any property without
// effect, and any other module number is an invalid parameter.
RMstatus set_property(Dram &dram, Demux &demux, uint32_t module_id, uint32_t property, const void *value,
                      uint32_t size) {
  if (const int t = task_of_module(module_id); t >= 0) {
    return set_task_property(dram, demux.tasks[t], property, value, size);
  }
  if (const int o = output_of_module(module_id); o >= 0) {
    return set_output_property(dram, demux, static_cast<uint32_t>(o), property, value, size);
  }
  return module_id == RM_MODULE_ENUMERATOR ? RM_OK : RM_INVALID_PARAMETER;
}

RMstatus get_property(Demux &demux, uint32_t module_id, uint32_t property, void *value, uint32_t size) {
  if (const int t = task_of_module(module_id); t >= 0) return get_task_property(demux.tasks[t], property, value, size);
  if (const int o = output_of_module(module_id); o >= 0) {
    return get_output_property(demux.outputs[o], property, value, size);
  }
  // Unlike setting, reading from the enumerator is refused, since there is no value to return.
  return module_id == RM_MODULE_ENUMERATOR ? RM_NOT_SUPPORTED : RM_INVALID_PARAMETER;
}

// Works from the input words alone and touches no task or output state, so sizes can be asked for
// before anything is opened.
RMstatus exchange_property(uint32_t module_id, uint32_t property, const void *in, uint32_t in_size, void *out,
                           uint32_t out_size) {
  if (module_id == RM_MODULE_ENUMERATOR) {
    if (property != RMEnumeratorPropertyID_CategoryCount) return RM_NOT_SUPPORTED;
    if (in_size != 4 || out_size != 4) return RM_INVALID_PARAMETER;
    uint32_t count = 0;
    switch (word(in, 0)) {
      case RM_CATEGORY_DEMUX_ENGINE: count = kDemuxEngineCount; break;
      case RM_CATEGORY_DEMUX_TASK: count = kTaskCount; break;
      case RM_CATEGORY_DEMUX_OUTPUT: count = kOutputCount; break;
      // An unknown category is not an error: the count stays 0 and the call succeeds.
      default: break;
    }
    put_word(out, 0, count);
    return RM_OK;
  }
  if (task_of_module(module_id) >= 0) {
    if (property != RMDemuxTaskPropertyID_DRAMSize) return RM_NOT_SUPPORTED;
    if (in_size != 24 || out_size != 8) return RM_INVALID_PARAMETER;
    // The first result is zero and the whole requirement is in the second, the minimum that
    // open_task accepts for its block.
    put_word(out, 0, 0);
    // The entry size is word 3 here but word 6 in the Open value; the two layouts must not be
    // mixed up.
    put_word(out, 1, task_unprotected_size(word(in, 1), word(in, 2), word(in, 3)));
    return RM_OK;
  }
  if (output_of_module(module_id) >= 0) {
    if (property != RMDemuxOutputPropertyID_DRAMSize) return RM_NOT_SUPPORTED;
    // Zero buffer bytes or descriptors are refused here just as open_output refuses them.
    if (in_size != 20 || out_size != 8 || word(in, 1) == 0 || word(in, 2) == 0) return RM_INVALID_PARAMETER;
    // The cached size is exactly the requested buffer size, matching the lower limit in
    // open_output.
    put_word(out, 0, word(in, 1));
    put_word(out, 1, output_uncached_size(word(in, 2)));
    return RM_OK;
  }
  return RM_INVALID_PARAMETER;
}

}  // namespace chansweep::media_sdk
