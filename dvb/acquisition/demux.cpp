// Demultiplexer task and section filters on the media SDK: opening and closing the task with its
// outputs and PAT filter, PID filter slots, task commands.
#include <cstdint>
#include <cstring>

#include "dvb/acquisition/acquisition.h"
#include "dvb/acquisition/acquisition.hpp"
#include "platform/media_sdk.h"
#include "util/log.h"

namespace {

using chansweep::log_sdk_error;
using chansweep::set_property;
using chansweep::set_u32;

constexpr uint32_t kEnumerator = 1;
constexpr uint32_t kDramType = 57;

bool ok(RMstatus status) { return status == RM_OK; }

// One property set of a fixed sequence, with the number its failure is logged under.
struct PropertyStep {
  // Passed to log_sdk_error when the step fails, so one log line tells which property set of the
  // sequence went wrong.
  int number;
  uint32_t property;
  // Borrowed: the step tables point at locals and parameters of the function that builds them, so
  // a table must not outlive that function.
  const void *value;
  uint32_t size;
};

// The 8-byte output mode value: the mode byte, three zero bytes, then a 32-bit word.
void mode_value(uint8_t (&value)[8], uint8_t mode, uint32_t word) {
  // With mode 0 and word 0x20000, a little-endian host produces the bytes 00 00 00 00 00 00 02 00.
  // The word is copied in host byte order, and building the value as bytes keeps its offset at 4
  // whatever padding a struct would get.
  value[0] = mode;
  value[1] = value[2] = value[3] = 0;
  memcpy(value + 4, &word, sizeof word);
}

// Opens output i: DRAM, the output module, its receive pool and its section delivery settings.
RMstatus open_output(DvbTsSiParser *acq, int i, uint32_t match_entry) {
  // In single service mode this id depends on outputs_per_task, so dvb_demux_open must have
  // computed that before it opens an output.
  const uint32_t module = dvb_ts_si_parser_get_demux_output(acq, i);
  const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
  const bool single = acq->single_service != 0;
  // Single service mode asks for 16 buffers of 1 MiB, otherwise 4 of 16 KiB. The same two values
  // go into the size query and into Open below; changing them in one place alone would make the
  // allocated DRAM disagree with the opened configuration.
  const uint32_t buffer_size = single ? 0x100000 : 0x4000;
  const uint32_t buffer_count = single ? 16 : 4;
  log_print("openDemuxOutputModule (self @0x%08lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(acq)));
  uint32_t in[5] = {match_entry, buffer_size, buffer_count, 0, 64};
  uint32_t sizes[2] = {0, 0};
  RMstatus status = RUAExchangeProperty(acq->rua, module, RMDemuxOutputPropertyID_DRAMSize, in, sizeof in, sizes, sizeof sizes);
  if (!ok(status)) {
    log_print("Error getting property RMDemuxOutputPropertyID_DRAMSize! %s", RMstatusToString(status));
    return status;
  }
  // A size of zero means no area of this kind is needed: nothing is allocated and the recorded
  // address goes into Open as it is.
  if (sizes[0] != 0) {
    // The address goes straight into acq rather than a local, so after a failure further down
    // dvb_demux_close still finds the area and frees it.
    acq->output_cached_dram[i] = RUAMalloc(acq->rua, 0, kDramType, sizes[0]);
    if (acq->output_cached_dram[i] == 0) {
      log_print("ERROR: could not allocate 0x%08lX bytes in cached DRAM %lu!", static_cast<unsigned long>(sizes[0]),
                0ul);
      return RMstatus(40);
    }
    log_print("demux output cached addr: 0x%08lX, size 0x%08lX, end: 0x%08lX",
              static_cast<unsigned long>(acq->output_cached_dram[i]), static_cast<unsigned long>(sizes[0]),
              static_cast<unsigned long>(acq->output_cached_dram[i] + sizes[0]));
  }
  if (sizes[1] != 0) {
    acq->output_uncached_dram[i] = RUAMalloc(acq->rua, 0, kDramType, sizes[1]);
    if (acq->output_uncached_dram[i] == 0) {
      log_print("ERROR: could not allocate 0x%08lX bytes in uncached DRAM %lu!", static_cast<unsigned long>(sizes[1]),
                0ul);
      return RMstatus(40);
    }
    log_print("demux uncached addr: 0x%08lX, size 0x%08lX, end: 0x%08lX",
              static_cast<unsigned long>(acq->output_uncached_dram[i]), static_cast<unsigned long>(sizes[1]),
              static_cast<unsigned long>(acq->output_uncached_dram[i] + sizes[1]));
  }
  // Carries the owning task's module id and both DRAM areas with their sizes, which is why the
  // task must be open and the areas allocated by now.
  uint32_t open[11] = {0, buffer_size, buffer_count, 0, 64, task, 42,
                       acq->output_cached_dram[i], sizes[0], acq->output_uncached_dram[i], sizes[1]};
  status = set_property(acq, module, RMDemuxOutputPropertyID_Open, open, sizeof open);
  if (!ok(status)) {
    log_print("OpenDemuxOutput Error");
    return status;
  }
  status = RUAOpenPool(acq->rua, module | 0x80000000u, single ? 16 : 5, single ? 16 : 14, 55, &acq->output_pools[i]);
  if (!ok(status)) {
    log_print("OpenOutputTable: RUAOpenPool Error");
    return status;
  }
  uint8_t sections_mode[8];
  mode_value(sections_mode, 1, 0);
  const uint32_t one = 1;
  const uint32_t pair[2] = {1, 0};
  // The output is started on the match entry that dvb_demux_open allocated. One entry serves every
  // output, so a change to that entry affects them all.
  const PropertyStep steps[] = {
      {493, RMDemuxOutputPropertyID_Enable, &one, sizeof one},
      {498, RMDemuxOutputPropertyID_Mode, sections_mode, sizeof sections_mode},
      {501, RMDemuxOutputPropertyID_Start, &match_entry, sizeof match_entry},
      {504, RMDemuxOutputPropertyID_SectionFiltering, &one, sizeof one},
      {509, RMDemuxOutputPropertyID_Notification, pair, sizeof pair},
  };
  // The first failure ends the sequence and leaves the output half configured. The caller then
  // logs 1134 as well and gives up the whole open.
  for (const PropertyStep &step : steps) {
    status = RUASetProperty(acq->rua, module, step.property, step.value, step.size, 0);
    if (!ok(status)) {
      log_sdk_error(step.number, status);
      return status;
    }
  }
  return RM_OK;
}

}  // namespace

namespace chansweep {

void log_sdk_error(int number, RMstatus status) {
  log_print("dvb_ts_si_parser: Error %d: %s", number, RMstatusToString(status));
}

RMstatus set_property(DvbTsSiParser *acq, uint32_t module, uint32_t property, const void *value, uint32_t size) {
  return RUASetProperty(acq->rua, module, property, value, size, 0);
}

// Takes the value by copy, so callers can pass constants and expressions, for which set_property
// would need a named variable to point at.
RMstatus set_u32(DvbTsSiParser *acq, uint32_t module, uint32_t property, uint32_t value) {
  return set_property(acq, module, property, &value, sizeof value);
}

// Undoes the section setup of open_output: the output is stopped, notification, mode and section
// filtering are changed, and only then is it started again, this time with 0 instead of a match
// entry. If a step in between fails, the function returns before Start, so the output is not
// restarted here.
int demux_output_to_packets(DvbTsSiParser *acq) {
  const uint32_t output0 = dvb_ts_si_parser_get_demux_output(acq, 0);
  const uint32_t unset = 0;
  const uint32_t zero = 0;
  const uint32_t pair[2] = {0, 0};
  uint8_t packets_mode[8];
  mode_value(packets_mode, 0, 0x20000);
  const PropertyStep steps[] = {
      {560, RMDemuxOutputPropertyID_Stop, &unset, sizeof unset},
      {565, RMDemuxOutputPropertyID_Notification, pair, sizeof pair},
      {570, RMDemuxOutputPropertyID_Mode, packets_mode, sizeof packets_mode},
      {573, RMDemuxOutputPropertyID_SectionFiltering, &zero, sizeof zero},
      {576, RMDemuxOutputPropertyID_Start, &unset, sizeof unset},
  };
  for (const PropertyStep &step : steps) {
    RMstatus status = RUASetProperty(acq->rua, output0, step.property, step.value, step.size, 0);
    if (!ok(status)) {
      log_sdk_error(step.number, status);
      return status;
    }
  }
  // Reached only when all five steps succeeded. A failure here is returned but not logged, unlike
  // those of the steps.
  return RUAPreparePoolForReceiveData(acq->output_pools[0]);
}

}  // namespace chansweep

extern "C" {

// The low byte is category 44, the one dvb_demux_open counts tasks by, and the next byte is the
// task index. Normal mode gives 44 (0x002C), single service mode 300 (0x012C), so the two modes
// use different tasks.
uint32_t dvb_ts_si_parser_get_demux_task(const DvbTsSiParser *acq) noexcept {
  uint32_t index = acq->single_service ? 1 : 0;
  return (index << 8) | 44;
}

// Outputs are numbered across all tasks, so single service mode, which uses task 1, skips the
// outputs belonging to task 0. With 20 outputs per task its output 0 is instance 20, id 0x142D; in
// normal mode output 3 is 0x032D. The mask keeps eight bits of the instance number.
uint32_t dvb_ts_si_parser_get_demux_output(const DvbTsSiParser *acq, int index) noexcept {
  uint32_t instance = static_cast<uint32_t>(index) + (acq->single_service ? static_cast<uint32_t>(acq->outputs_per_task) : 0);
  return ((instance << 8) & 0xFFFF) | 45;
}

// Returns 1 or 0, not an SDK status. A failure undoes nothing here: what was obtained stays
// recorded in acq. dvb_demux_close releases the outputs, the DRAM and the instance, but it does
// not touch the file or the send pool.
int dvb_demux_open(DvbTsSiParser *acq) noexcept {
  RMstatus status = RUACreateInstance(&acq->rua, 0);
  if (!ok(status)) {
    log_sdk_error(1095, status);
    return 0;
  }
  const bool file_input = acq->read_from_file != 0;
  const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
  if (file_input) {
    acq->file = RMOpenFile(acq->file_name, 0);
    if (acq->file == nullptr) {
      log_print("dvb_ts_si_parser: RMOpenFile(%s) failed.", acq->file_name);
      return 0;
    }
    // Counters of an earlier run on the same acq must not leak into this one, or the new file
    // would appear partly read or already at its end. The reading about to begin counts as the
    // first.
    acq->bytes_read = 0;
    acq->end_of_stream = 0;
    acq->late_filters_position = 0;
    acq->readings = 1;
    acq->reading_position = 0;
    // Only file input needs a pool for sending data to the task; with live input send_pool is left
    // as it was.
    status = RUAOpenPool(acq->rua, task, 10, 15, 54, &acq->send_pool);
    if (!ok(status)) {
      log_sdk_error(1116, status);
      return 0;
    }
  }
  const uint32_t categories[3] = {23, 44, 45};
  const int category_errors[3] = {1061, 1065, 1069};
  uint32_t counts[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) {
    uint32_t category = categories[i];
    status = RUAExchangeProperty(acq->rua, kEnumerator, RMEnumeratorPropertyID_CategoryCount, &category, sizeof category, &counts[i], sizeof counts[i]);
    if (!ok(status)) {
      // Failures are logged twice, first with the number of the exact step and then with that of
      // the group it belongs to. The 1125 lines below follow the same pattern.
      log_sdk_error(category_errors[i], status);
      log_sdk_error(1119, status);
      return 0;
    }
  }
  // With 2 tasks and 40 outputs this gives 20. The test avoids a division by zero when no task is
  // reported. It has to run before the first open_output, since single service output ids are
  // built from it.
  acq->outputs_per_task = counts[1] != 0 ? static_cast<int32_t>(counts[2] / counts[1]) : 0;
  // These three words are zero for live input. They go unchanged into both the DRAM size query and
  // Open, so that the size allocated fits the task that is opened.
  const uint32_t a = file_input ? 0x50000 : 0;
  const uint32_t b = file_input ? 16 : 0;
  const uint32_t c = file_input ? 128 : 0;
  uint32_t dram_in[6] = {0, a, b, c, 0, 0};
  uint32_t dram_sizes[2] = {0, 0};
  status = RUAExchangeProperty(acq->rua, task, RMDemuxTaskPropertyID_DRAMSize, dram_in, sizeof dram_in, dram_sizes, sizeof dram_sizes);
  if (!ok(status)) {
    log_sdk_error(273, status);
    log_sdk_error(1125, status);
    return 0;
  }
  // The task is given a single DRAM area: open_task below holds zeros where the protected one
  // would go. A nonzero size here could therefore not be honoured and ends the open. No SDK call
  // failed, so a status is supplied for the log.
  if (dram_sizes[0] != 0) {
    log_print("ERROR: the Demux Task's Bitstream Protected Size should have been zero");
    log_sdk_error(1125, RMstatus(9));
    return 0;
  }
  if (dram_sizes[1] == 0) {
    log_print("ERROR: the Demux Task's Unprotected Size should NOT have been zero");
    log_sdk_error(1125, RMstatus(9));
    return 0;
  }
  acq->task_dram = RUAMalloc(acq->rua, 0, kDramType, dram_sizes[1]);
  if (acq->task_dram == 0) {
    log_print("RUAMalloc(%lu) failed", static_cast<unsigned long>(dram_sizes[1]));
    log_sdk_error(1125, RMstatus(40));
    return 0;
  }
  log_print("demux task: RUAMalloc(%lu) -> %p", static_cast<unsigned long>(dram_sizes[1]),
            reinterpret_cast<void *>(static_cast<uintptr_t>(acq->task_dram)));
  const uint32_t s = acq->single_service ? 1 : 0;
  // Gives 3 for file input in either mode; for live input, 1 in single service mode and 0
  // otherwise.
  const uint32_t f = file_input ? 3 : s;
  uint32_t open_task[14] = {0, a, b, s, s, f, c, 0, 0, acq->task_dram, dram_sizes[1], 0, 0, 0};
  status = set_property(acq, task, RMDemuxTaskPropertyID_Open, open_task, sizeof open_task);
  if (!ok(status)) {
    log_sdk_error(311, status);
    log_sdk_error(1125, status);
    return 0;
  }
  // The first word selects the source: 0 for a file, 2 for live input of type 1, and 1 for live
  // input of any other type.
  uint32_t input[2] = {file_input ? 0u : (acq->input_type == 1 ? 2u : 1u), 4};
  status = set_property(acq, task, RMDemuxTaskPropertyID_InputSource, input, sizeof input);
  if (!ok(status)) {
    log_sdk_error(326, status);
    log_sdk_error(1125, status);
    return 0;
  }
  uint32_t clock_words[2] = {900000, 90000};
  // The result is kept aside and tested only after the clock enable, so the enable is attempted
  // even when the setup failed. If both fail, the enable's status is the one reported.
  RMstatus clock_status = set_property(acq, task, RMDemuxTaskPropertyID_ClockSetup, clock_words, sizeof clock_words);
  status = set_u32(acq, task, RMDemuxTaskPropertyID_ClockEnable, 1);
  if (!ok(status)) {
    log_sdk_error(336, status);
    log_sdk_error(1125, status);
    return 0;
  }
  if (!ok(clock_status)) {
    log_sdk_error(1125, clock_status);
    return 0;
  }
  // This index ties the section path together: it is written into the match entry, enables the PAT
  // filter and starts each output.
  uint32_t match_entry = 0;
  status = RUAGetProperty(acq->rua, task, RMDemuxTaskPropertyID_AllocateMatchSectionEntry, &match_entry, sizeof match_entry);
  if (!ok(status)) {
    log_print("InitSectionTable Error RMDemuxTaskPropertyID_AllocateMatchSectionEntry");
    log_sdk_error(1128, status);
    return 0;
  }
  uint8_t match_section[44] = {};
  // The first four bytes carry the entry index and the next two are 0xFF; the remaining 38 stay
  // zero from the initializer.
  memcpy(match_section, &match_entry, sizeof match_entry);
  match_section[4] = 0xFF;
  match_section[5] = 0xFF;
  status = set_property(acq, task, RMDemuxTaskPropertyID_MatchSectionEntry, match_section, sizeof match_section);
  if (!ok(status)) {
    log_print("Error RMDemuxTaskPropertyID_MatchSectionEntry");
    log_sdk_error(1128, status);
    return 0;
  }
  uint32_t pat_entry[2] = {0, 6};
  status = set_property(acq, task, RMDemuxTaskPropertyID_PATPidEntry, pat_entry, sizeof pat_entry);
  if (!ok(status)) {
    log_print("InitPATHwFilter Error RMDemuxTaskPropertyID_PATPidEntry");
    log_sdk_error(1131, status);
    return 0;
  }
  // A bit mask like the one dvb_add_pid_filter builds: 1 is 1 << 0, so the PAT goes to output 0.
  status = set_u32(acq, task, RMDemuxTaskPropertyID_PATPidEntryAddOutputs, 1);
  if (!ok(status)) {
    log_print("InitPATHwFilter Error RMDemuxTaskPropertyID_PATPidEntryAddOutputs");
    log_sdk_error(1131, status);
    return 0;
  }
  status = set_u32(acq, task, RMDemuxTaskPropertyID_PATPidEntryEnable, match_entry);
  if (!ok(status)) {
    log_print("InitPATHwFilter Error RMDemuxTaskPropertyID_PATPidEntryEnable");
    log_sdk_error(1131, status);
    return 0;
  }
  acq->pat_filter_set = 1;
  // Set before the loop, so that dvb_demux_close visits every output even when opening one of them
  // fails. Seven is also the length of the per-output arrays in DvbTsSiParser, so a larger count
  // needs larger arrays.
  acq->output_count = acq->single_service ? 1 : 7;
  for (int i = 0; i < acq->output_count; i++) {
    status = open_output(acq, i, match_entry);
    if (!ok(status)) {
      log_sdk_error(1134, status);
      return 0;
    }
  }
  return 1;
}

// A PID owns one slot and one hardware entry however many outputs it feeds; a repeated call for
// the same PID just adds another output bit.
int dvb_add_pid_filter(DvbTsSiParser *acq, int pid, int output) noexcept {
  log_print("dvb_add_pid_filter() pid = 0x%x", pid);
  int slot = -1;
  for (int i = 0; i < chansweep::kPidSlots; i++) {
    // Stopping at the first free slot is enough. Slots are filled from the front and
    // dvb_remove_pid_filter does not free them, so in a run that began with all slots free, the
    // PID cannot sit behind a gap.
    if (acq->pid_entries[i] == -1 || acq->pids[i] == pid) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    log_print("dvb_add_pid_filter() pid 0x%x not routed: all %d PID slots are in use", static_cast<unsigned>(pid),
              chansweep::kPidSlots);
    return RM_NO_RESOURCES;
  }
  const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
  // Decided by the entry and not by the PID, because dvb_demux_close resets pid_entries but leaves
  // old values in pids. A match on such a leftover still counts as a new slot and gets an entry of
  // its own.
  const bool new_slot = acq->pid_entries[slot] == -1;
  if (new_slot) {
    uint32_t entry = 0;
    RMstatus status = RUAGetProperty(acq->rua, task, RMDemuxTaskPropertyID_AllocatePidEntry, &entry, sizeof entry);
    // Without an entry of its own the PID stays unrouted; a made-up index would take over
    // another slot's entry.
    if (!ok(status)) {
      log_print("PMT Error RMDemuxTaskPropertyID_AllocatePidEntry");
      return status;
    }
    // Recorded as soon as it is allocated, so dvb_demux_close gives the entry back even if a later
    // setup call fails.
    acq->pid_entries[slot] = static_cast<int32_t>(entry);
    acq->pids[slot] = static_cast<uint16_t>(pid);
    uint32_t pid_entry[4] = {entry, static_cast<uint32_t>(pid), 1, 6};
    if (!ok(set_property(acq, task, RMDemuxTaskPropertyID_PidEntry, pid_entry, sizeof pid_entry))) {
      log_print("PMT Error RMDemuxTaskPropertyID_PidEntry");
    }
  }
  const uint32_t entry = static_cast<uint32_t>(acq->pid_entries[slot]);
  // Output 3 becomes mask 8. The shift needs an output number from 0 to 31.
  uint32_t outputs[2] = {entry, 1u << output};
  RMstatus status = set_property(acq, task, RMDemuxTaskPropertyID_PidEntryAddOutputs, outputs, sizeof outputs);
  if (!ok(status)) log_print("PatCallback Error RMDemuxTaskPropertyID_PidEntryAddOutputs");
  // Routing a PID to output 1 and later to output 3 leaves 2 | 8 = 10 here.
  acq->pid_outputs[slot] |= 1u << output;
  // An entry that existed before is already set up and enabled, so adding the output was all it
  // needed. A new one is enabled last, once its PID and output are in place.
  if (!new_slot) return status;
  uint32_t scrambling[2] = {entry, 0};
  set_property(acq, task, RMDemuxTaskPropertyID_PidEntryScrambling, scrambling, sizeof scrambling);
  status = set_u32(acq, task, RMDemuxTaskPropertyID_PidEntryEnable, entry);
  if (!ok(status)) log_print("PMT Error RMDemuxTaskPropertyID_PidEntryEnable");
  return status;
}

// Detaches one output but keeps the slot and its hardware entry, even when no output is left. The
// entry is reused if the PID is added again and is freed by dvb_demux_close. A PID without a slot
// counts as success.
int dvb_remove_pid_filter(DvbTsSiParser *acq, int pid, int output) noexcept {
  for (int i = 0; i < chansweep::kPidSlots; i++) {
    if (acq->pid_entries[i] == -1 || acq->pids[i] != pid) continue;
    uint32_t outputs[2] = {static_cast<uint32_t>(acq->pid_entries[i]), 1u << output};
    RMstatus status = set_property(acq, dvb_ts_si_parser_get_demux_task(acq), RMDemuxTaskPropertyID_PidEntryRemoveOutputs, outputs, sizeof outputs);
    if (!ok(status)) log_print("PatCallback Error RMDemuxTaskPropertyID_PidEntryRemoveOutputs");
    acq->pid_outputs[i] &= ~(1u << output);
    return status;
  }
  return RM_OK;
}

int issue_demux_task_command(DvbTsSiParser *acq, int command) noexcept {
  RUAEvent event = {dvb_ts_si_parser_get_demux_task(acq), 0x1};
  // Must precede the command: an event still set from an earlier command would otherwise end the
  // wait below before this one has completed.
  RMstatus status = RUAResetEvent(acq->rua, &event);
  if (!ok(status)) {
    log_sdk_error(602, status);
    return status;
  }
  status = set_u32(acq, event.module_id, RMDemuxTaskPropertyID_Command, static_cast<uint32_t>(command));
  if (!ok(status)) {
    log_sdk_error(606, status);
    return status;
  }
  uint32_t index = 0;
  // With a single event to wait for, the index it reports tells nothing new and is not read.
  status = RUAWaitForMultipleEvents(acq->rua, &event, 1, 1000000, &index);
  if (!ok(status)) {
    log_sdk_error(611, status);
    return status;
  }
  return RM_OK;
}

// Closes the outputs before the task they were opened on, and destroys the instance last because
// every call before it goes through acq->rua. Errors on an output are logged and the loop goes on,
// so one bad output does not keep the others from being released.
void dvb_demux_close(DvbTsSiParser *acq) noexcept {
  const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
  uint32_t unset = 0;
  for (int i = 0; i < acq->output_count; i++) {
    const uint32_t module = dvb_ts_si_parser_get_demux_output(acq, i);
    RMstatus status = set_property(acq, module, RMDemuxOutputPropertyID_Stop, &unset, sizeof unset);
    if (!ok(status)) log_sdk_error(526, status);
    status = set_property(acq, module, RMDemuxOutputPropertyID_Close, &unset, sizeof unset);
    if (!ok(status)) log_sdk_error(530, status);
    if (acq->output_uncached_dram[i] != 0) RUAFree(acq->rua, acq->output_uncached_dram[i]);
    if (acq->output_cached_dram[i] != 0) RUAFree(acq->rua, acq->output_cached_dram[i]);
    // Cleared after freeing, so a later close does not free the same area twice.
    acq->output_uncached_dram[i] = 0;
    acq->output_cached_dram[i] = 0;
    if (acq->output_pools[i] != nullptr) {
      status = RUAClosePool(acq->output_pools[i]);
      if (!ok(status)) log_sdk_error(547, status);
      acq->output_pools[i] = nullptr;
    }
  }
  // Task teardown; a failure skips the rest of it (the task DRAM is then not freed).
  RMstatus status = set_u32(acq, task, RMDemuxTaskPropertyID_FreeMatchSectionEntry, 0);
  // Serves as both flag and log number: zero means the teardown may go on, and any other value
  // skips the remaining steps and is logged at the end.
  int failed_step = ok(status) ? 0 : 352;
  for (int i = 0; failed_step == 0 && i < chansweep::kPidSlots; i++) {
    if (acq->pid_entries[i] == -1) continue;
    uint32_t entry = static_cast<uint32_t>(acq->pid_entries[i]);
    // The slot is marked free before the SDK calls, whose argument was saved in entry, so the slot
    // is free for a next run whether they succeed or not.
    acq->pid_entries[i] = -1;
    status = set_u32(acq, task, RMDemuxTaskPropertyID_PidEntryDisable, entry);
    if (!ok(status)) {
      failed_step = 364;
      break;
    }
    status = set_u32(acq, task, RMDemuxTaskPropertyID_FreePidEntry, entry);
    if (!ok(status)) failed_step = 365;
  }
  if (failed_step == 0) {
    status = set_property(acq, task, RMDemuxTaskPropertyID_PATPidEntryDisable, &unset, sizeof unset);
    if (!ok(status)) failed_step = 368;
  }
  if (failed_step == 0) {
    status = set_u32(acq, task, RMDemuxTaskPropertyID_Close, 0);
    if (!ok(status)) failed_step = 372;
  }
  if (failed_step == 0) {
    // Freed only after the task has closed, since the task was opened on this memory and could
    // still be using it.
    if (acq->task_dram != 0) RUAFree(acq->rua, acq->task_dram);
    acq->task_dram = 0;
  } else {
    log_sdk_error(failed_step, status);
    log_sdk_error(1489, status);
  }
  status = RUADestroyInstance(acq->rua);
  if (!ok(status)) log_sdk_error(1497, status);
  acq->rua = nullptr;
}

}  // extern "C"
