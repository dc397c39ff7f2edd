// SI acquisition: drives the demultiplexer on a live stream or a file, installs the section
// filters in stages (PAT, PMTs, DVB SI, ATSC tables), feeds the SI parser and collects channels.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvb/acquisition/acquisition.h"
#include "dvb/si/si_parser.h"
#include "dvb/acquisition/acquisition.hpp"
#include "platform/media_sdk.h"
#include "util/file_utils.h"
#include "util/log.h"
#include "util/memory.hpp"
#include "platform/mpeg_ts.h"

namespace {

using chansweep::log_sdk_error;
using chansweep::set_property;
using chansweep::set_u32;

using chansweep::copy_text;

// Runs an acquisition as start, repeated calls of next, then finish, all on one DvbTsSiParser
// record that finish resets for reuse. Each next call feeds at most one file chunk to the
// demultiplexer, waits for an event and passes filled section buffers to the SI parser. After each
// such buffer update_filters looks at what the parser has learnt and opens or closes PID filters,
// so the tables are found in stages. finish hands the playable channels to the caller and closes
// the demultiplexer. The hooks and the pending counter belong to the process, not to a record, so
// concurrent runs would share them.
constexpr uint32_t kFileChunk = 32768;
constexpr int kPmtOutputNormal = 1;

// Consecutive pending answers of the send pool, across runs; reset by every buffer obtained.
int pending_count = 0;

chansweep::AcquisitionIntakeHook intake_hook = nullptr;
chansweep::AcquisitionParserHook parser_hook = nullptr;
chansweep::AcquisitionStepHook step_hook = nullptr;
chansweep::AcquisitionFinishHook finish_hook = nullptr;


// The text is built in a local buffer, so it has to be copied before the return. 32 bytes hold
// "service_" with any int.
char *format_text(const char *format, int value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, format, value);
  return copy_text(buffer);
}

bool empty_text(const char *text) { return text == nullptr || text[0] == '\0'; }

// Keeps the bouquet list, which gathers over several runs, and the system time choice. The file
// name, byte limit and single-service mode are wiped, so they must be set again before the next
// start.
void reset_record(DvbTsSiParser *acq) {
  dvb_bouquet *bouquets = acq->bouquets;
  uint8_t set_system_time = acq->set_system_time;
  memset(acq, 0, sizeof *acq);
  acq->bouquets = bouquets;
  acq->set_system_time = set_system_time;
  // -1 marks a free slot; the zero left by memset would read as a used entry 0.
  for (int &entry : acq->pid_entries) entry = -1;
}

// In single-service mode PMTs arrive on output 0, the output whose buffers update_filters also
// watches for the PAT.
int pmt_output(const DvbTsSiParser *acq) { return acq->single_service ? 0 : kPmtOutputNormal; }

// Filters opened now missed whatever of their PIDs the file delivered before: a second reading
// has to cover the part read so far.
void note_late_filters(DvbTsSiParser *acq) {
  // Later filters overwrite the position, so the last opening counts. The second reading must not
  // move it, as it is the end mark of that reading.
  if (acq->read_from_file && acq->readings <= 1) acq->late_filters_position = acq->bytes_read;
}

// Opens and closes filters after a buffer from output `output` reached the SI parser.
void update_filters(DvbTsSiParser *acq, int output) {
  dvb_si_parser *parser = acq->si_parser;
  // Once the PMT filters are open, this branch closes each one whose PMT has been parsed. Clearing
  // pmt_pid keeps a filter from being removed twice and tells needs_second_reading that nothing is
  // missing for that channel.
  if (acq->pmt_filters_set) {
    for (dvb_channel *channel = parser->channels; channel != nullptr; channel = channel->next) {
      if (channel->pmt_pid > 0 && channel->pmt_parsed) {
        dvb_remove_pid_filter(acq, channel->pmt_pid, pmt_output(acq));
        channel->pmt_pid = 0;
      }
    }
  } else if (output == 0 && parser->pat_parsed) {
    // The PAT filter is closed before the PMT filters open, because in this mode both deliver to
    // output 0. A failure is logged and the stage goes on.
    if (acq->single_service && acq->pat_filter_set) {
      const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
      if (set_u32(acq, task, RMDemuxTaskPropertyID_PATPidEntryRemoveOutputs, 1) != RM_OK) {
        log_print("Error RMDemuxTaskPropertyID_PATPidEntryRemoveOutputs");
      }
      if (set_u32(acq, task, RMDemuxTaskPropertyID_PATPidEntryDisable, 0) != RM_OK) {
        log_print("Error RMDemuxTaskPropertyID_PATPidEntryDisable");
      }
      acq->pat_filter_set = 0;
    }
    for (dvb_channel *channel = parser->channels; channel != nullptr; channel = channel->next) {
      if (channel->pmt_pid > 0) dvb_add_pid_filter(acq, channel->pmt_pid, pmt_output(acq));
    }
    acq->pmt_filters_set = 1;
    note_late_filters(acq);
  }
  // An MGT marks an ATSC stream. The DVB SI filters are closed first, since the ATSC tables take
  // over their outputs 2 to 5; atsc_filters_set makes this happen once per run.
  if (parser->has_mgt && !acq->atsc_filters_set) {
    if (acq->si_filters_set) {
      dvb_remove_pid_filter(acq, 0x0010, 2);
      dvb_remove_pid_filter(acq, 0x0011, 3);
      dvb_remove_pid_filter(acq, 0x0012, 4);
      dvb_remove_pid_filter(acq, 0x0014, 5);
    }
    // The first four PIDs get outputs 2 to 5 and the rest share output 6: six PIDs go to 2, 3, 4,
    // 5, 6 and 6.
    for (int i = 0; i < parser->atsc_pid_count; i++) dvb_add_pid_filter(acq, parser->atsc_pids[i], i < 4 ? 2 + i : 6);
    acq->atsc_filters_set = 1;
    // With no PIDs listed no filter was opened, so there is nothing to read again for.
    if (parser->atsc_pid_count > 0) note_late_filters(acq);
  }
}

// A file whose PMTs (or ATSC tables) appear only before their filters opened, as in a cut
// recording, would lose them: such a file is read once more from its start up to the position
// where the last filters opened, and only if something is still missing. A pipe or a device
// cannot be read again. The byte limit bounds positions in the file, so a second reading adds no
// new part of it.
bool needs_second_reading(const DvbTsSiParser *acq) {
  // Position 0 means no filter opened late, and the test of readings allows one repeat at most.
  if (acq->late_filters_position == 0 || acq->readings != 1 || !FS_is_regular_file(acq->file_name)) return false;
  const dvb_si_parser *parser = acq->si_parser;
  // For ATSC it is not tracked here which table is missing, so late filters alone are reason
  // enough to read again.
  if (parser->has_mgt && acq->atsc_filters_set) return true;
  for (const dvb_channel *channel = parser->channels; channel != nullptr; channel = channel->next) {
    if (channel->pmt_pid > 0 && !channel->pmt_parsed) return true;
  }
  return false;
}

// Starts over by closing and reopening the file. If that fails, acq->file stays null and finish
// has nothing to close.
bool begin_second_reading(DvbTsSiParser *acq) {
  RMCloseFile(acq->file);
  acq->file = RMOpenFile(acq->file_name, 0);
  if (acq->file == nullptr) {
    log_print("dvb_ts_si_parser: RMOpenFile(%s) failed.", acq->file_name);
    return false;
  }
  acq->readings = 2;
  acq->reading_position = 0;
  log_print("DvbTsSiParser::next(): reading the file again up to %u bytes: filters opened after sections had passed",
            acq->late_filters_position);
  return true;
}

// The next chunk of the file into the send buffer: RM_OK with *count, RM_END_OF_FILE at the end
// of the part to read, or the error.
RMstatus read_chunk(DvbTsSiParser *acq, uint32_t *count) {
  if (acq->readings == 2) {
    // Each read asks for no more than what is left, so the unsigned difference stays at zero or
    // above. A position of 65536 gives two reads of 32768, then the end.
    const uint32_t left = acq->late_filters_position - acq->reading_position;
    if (left == 0) return RM_END_OF_FILE;
    RMstatus status = RMReadFile(acq->file, acq->send_buffer, left < kFileChunk ? left : kFileChunk, count);
    if (status == RM_OK) acq->reading_position += *count;
    return status;
  }
  // A limit of 0 means none. It is tested between whole chunks: with a limit of 100000 the reads
  // stop once 131072 bytes are in.
  if (acq->byte_limit != 0 && acq->bytes_read >= acq->byte_limit) {
    log_print("DvbTsSiParser::next(): File Read Limit reached, %u bytes read", acq->bytes_read);
    return RM_END_OF_FILE;
  }
  RMstatus status = RMReadFile(acq->file, acq->send_buffer, kFileChunk, count);
  if (status == RM_OK) acq->bytes_read += *count;
  return status;
}

// File input: takes a send buffer, reads the next chunk, sends it. Returns false on an error
// that ends the run.
bool feed_file(DvbTsSiParser *acq) {
  // Nothing is left to feed, yet this is no error: next still has to drain the outputs.
  if (acq->end_of_stream) return true;
  bool new_buffer = false;
  // A buffer still held from an earlier call means its data was not accepted; it is sent again
  // below and no new chunk is read.
  if (acq->send_buffer == nullptr) {
    RMstatus status = RUAGetBuffer(acq->send_pool, &acq->send_buffer, 10000);
    if (status == RM_OK) {
      pending_count = 0;
      new_buffer = true;
    } else if (status == RM_PENDING) {
      acq->send_buffer = nullptr;
      if (pending_count > 100) {
        log_print("RUAGetBuffer() returns RM_PENDING after 100 attempts");
        return false;
      }
      pending_count++;
      log_print("Could not get buffer, will try later.");
    } else {
      acq->send_buffer = nullptr;
      log_print("Internal error: RUAGetBuffer failed %s\n", RMstatusToString(status));
      return false;
    }
  }
  if (new_buffer) {
    uint32_t count = 0;
    RMstatus status = read_chunk(acq, &count);
    // The end of the first reading may start the second at once, into the same buffer, so the
    // caller of feed_file sees no gap. The status tested below is then that of the new read.
    if (status == RM_END_OF_FILE && needs_second_reading(acq)) {
      if (!begin_second_reading(acq)) return false;
      status = read_chunk(acq, &count);
    }
    const bool end_of_input = status == RM_END_OF_FILE;
    if (status == RM_OK) {
      acq->send_size = count;
    } else if (!end_of_input) {
      log_print("Internal error: RMReadFile failed %s\n", RMstatusToString(status));
      return false;
    }
    // Gives up the file and the unused buffer here and nulls both pointers, so finish does not
    // release them again. end_of_stream makes next signal the end and drain the demultiplexer.
    if (end_of_input) {
      RMCloseFile(acq->file);
      acq->file = nullptr;
      RUAReleaseBuffer(acq->send_pool, acq->send_buffer);
      acq->send_buffer = nullptr;
      acq->end_of_stream = 1;
    }
  }
  // While the FIFO is busy the filled buffer stays in acq->send_buffer with its size in send_size.
  // next clears fifo_busy when the ready event arrives, and the following call sends the same
  // data.
  if (!acq->fifo_busy && acq->send_buffer != nullptr) {
    RMstatus status = RUASendData(acq->rua, dvb_ts_si_parser_get_demux_task(acq), acq->send_pool, acq->send_buffer,
                                  acq->send_size, nullptr, 0);
    if (status == RM_OK) {
      RUAReleaseBuffer(acq->send_pool, acq->send_buffer);
      acq->send_buffer = nullptr;
    } else {
      acq->fifo_busy = 1;
      log_print("DvbTsSiParser::next() fifo is busy");
    }
  }
  return true;
}

// Reads and discards queued reports until each property stops returning RM_OK; the contents are
// not used.
void drain_status_reports(DvbTsSiParser *acq, uint32_t module) {
  uint8_t report[64];
  while (RUAGetProperty(acq->rua, module, RMDemuxOutputPropertyID_StreamReport, report, sizeof report) == RM_OK) {
  }
  while (RUAGetProperty(acq->rua, module, RMDemuxOutputPropertyID_DropReport, report, 8) == RM_OK) {
  }
}

// Takes one buffer from every output that holds data and hands its sections to the SI parser;
// returns the number of buffers taken.
int receive_sections(DvbTsSiParser *acq) {
  uint32_t mask = 0;
  RMstatus status = RUAGetProperty(acq->rua, dvb_ts_si_parser_get_demux_task(acq), RMDemuxTaskPropertyID_OutputsWithData, &mask, sizeof mask);
  if (status != RM_OK) {
    log_sdk_error(887, status);
    return 0;
  }
  int taken = 0;
  for (int i = 0; i < acq->output_count; i++) {
    // Bit i of the mask stands for output i. An output without a pool has nowhere to receive from
    // and is skipped.
    if (acq->output_pools[i] == nullptr || (mask & (1u << i)) == 0) continue;
    const uint32_t module = dvb_ts_si_parser_get_demux_output(acq, i);
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    status = RUAReceiveData(acq->rua, module, acq->output_pools[i], &buffer, &size, nullptr, nullptr);
    // Runs before the status is looked at, so reports are cleared after failed receives too.
    drain_status_reports(acq, module);
    if (status != RM_OK) {
      log_print("dvb_ts_si_parser: GetPSI(): Error happened: %s", RMstatusToString(status));
    } else if (buffer == nullptr) {
      log_print("dvb_ts_si_parser: GetPSI(): Data not received");
    } else if (size == 0) {
      RUAReleaseBuffer(acq->output_pools[i], buffer);
      log_print("dvb_ts_si_parser: GetPSI() size == 0");
    } else {
      // Counts only buffers that held data, so empty ones do not keep the final drain loop in next
      // running.
      taken++;
      if (intake_hook != nullptr) intake_hook(i, buffer, size);
      // The order matters: the parser reads the buffer, update_filters acts on what it found, and
      // only then does the buffer go back to its pool.
      dvb_si_parser_next(acq->si_parser, buffer, static_cast<int>(size));
      update_filters(acq, i);
      RUAReleaseBuffer(acq->output_pools[i], buffer);
    }
  }
  return taken;
}

// Recorder mode: one buffer of packets from every output holding data to the callback; returns
// the number of buffers taken.
int deliver_recorded_packets(DvbTsSiParser *acq) {
  uint32_t mask = 0;
  // A failed query counts as no data, so the function returns 0 and a drain loop ends.
  if (RUAGetProperty(acq->rua, dvb_ts_si_parser_get_demux_task(acq), RMDemuxTaskPropertyID_OutputsWithData, &mask, sizeof mask) != RM_OK) mask = 0;
  int taken = 0;
  for (int i = 0; i < acq->output_count; i++) {
    if (acq->output_pools[i] == nullptr || (mask & (1u << i)) == 0) continue;
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    RUAReceiveData(acq->rua, dvb_ts_si_parser_get_demux_output(acq, i), acq->output_pools[i], &buffer, &size, nullptr,
                   nullptr);
    if (buffer == nullptr) continue;
    taken++;
    if (size != 0 && (mask & 1u) != 0) acq->recorder_callback(buffer, size);
    RUAReleaseBuffer(acq->output_pools[i], buffer);
  }
  return taken;
}

// Both modes go through here, so next needs no knowledge of recording; the callback set by
// dvb_ts_si_parser_switch_to_recorder_mode makes the choice.
int take_buffers(DvbTsSiParser *acq) {
  return acq->recorder_callback != nullptr ? deliver_recorded_packets(acq) : receive_sections(acq);
}

}  // namespace

namespace chansweep {

// Sees each non-empty section buffer just before the SI parser does; null turns the hook off. The
// buffer returns to its pool afterwards, so a hook must copy what it wants to keep.
void set_acquisition_intake_hook(AcquisitionIntakeHook hook) { intake_hook = hook; }

// Called at the end of a successful start, before the new parser has received any section.
void set_acquisition_parser_hook(AcquisitionParserHook hook) { parser_hook = hook; }

// Called in each accepted next, before any input is fed.
void set_acquisition_step_hook(AcquisitionStepHook hook) { step_hook = hook; }

// Called in finish while the parser still exists. If the caller asked for channels, they have
// already left the parser's list by then.
void set_acquisition_finish_hook(AcquisitionFinishHook hook) { finish_hook = hook; }

}  // namespace chansweep

extern "C" {

// Aborts when memory runs out, so callers get a valid record and need no null test.
DvbTsSiParser *dvb_ts_si_parser_create(void) noexcept {
  auto *acq = static_cast<DvbTsSiParser *>(calloc(1, sizeof(DvbTsSiParser)));
  if (acq == nullptr) abort();
  for (int &entry : acq->pid_entries) entry = -1;
  return acq;
}

// Call before start, which passes the choice on to the parser. Only the pointer is stored, so the
// name must stay valid until finish: a second reading opens the file by it again.
int dvb_ts_si_parser_read_from_file(DvbTsSiParser *acq, const char *file_name, uint32_t byte_limit) noexcept {
  acq->read_from_file = 1;
  acq->file_name = file_name;
  acq->byte_limit = byte_limit;
  return 1;
}

int dvb_ts_si_parser_set_single_service_mode(DvbTsSiParser *acq) noexcept {
  acq->single_service = 1;
  return 1;
}

int dvb_ts_si_parser_set_system_time(DvbTsSiParser *acq) noexcept {
  acq->set_system_time = 1;
  return 1;
}

// Has an effect only between start and finish, while a parser exists; otherwise the id is dropped
// silently.
void dvb_ts_si_parser_set_service_id(DvbTsSiParser *acq, int service_id) noexcept {
  if (acq->si_parser != nullptr) acq->si_parser->service_id = service_id;
}

int dvb_ts_si_parser_start(DvbTsSiParser *acq, int input_type) noexcept {
  if (acq->started) {
    log_print("Internal error: DvbTsSiParser::start() called without a prior call to finish()");
    return 0;
  }
  // Set before the steps that can fail, so that finish also cleans up after a failed start.
  acq->started = 1;
  acq->input_type = input_type;
  for (int &entry : acq->pid_entries) entry = -1;
  if (!dvb_demux_open(acq)) return 0;
  // Single-service mode needs just PAT and PMT, so the SI filters are left out. Otherwise the DVB
  // PIDs for network, service, event and time tables open together with the ATSC base PID, whose
  // MGT later decides between the two standards.
  if (!acq->single_service) {
    acq->si_filters_set = 1;
    dvb_add_pid_filter(acq, 0x0010, 2);
    dvb_add_pid_filter(acq, ATSC_BASE_PID, 2);
    dvb_add_pid_filter(acq, 0x0011, 3);
    dvb_add_pid_filter(acq, 0x0012, 4);
    dvb_add_pid_filter(acq, 0x0014, 5);
  }
  RMstatus status = static_cast<RMstatus>(issue_demux_task_command(acq, 0));
  if (status != RM_OK) {
    log_sdk_error(1149, status);
    return 0;
  }
  if (acq->si_parser != nullptr) {
    log_print("dvb_ts_si_parser: start(): Internal error: parser already exists");
    return 0;
  }
  acq->si_parser = dvb_si_parser_create();
  // The parser gets the address of the record's list head, so bouquets it finds stay with the
  // record after finish frees the parser.
  acq->si_parser->bouquets = &acq->bouquets;
  if (acq->set_system_time) acq->si_parser->set_time = 1;
  if (acq->read_from_file) acq->si_parser->offline = 1;
  if (parser_hook != nullptr) parser_hook(acq->si_parser);
  return 1;
}

int dvb_ts_si_parser_next(DvbTsSiParser *acq) noexcept {
  // A run whose start failed has no SI parser to feed.
  if (!acq->started || acq->si_parser == nullptr) {
    log_print("Internal error: DvbTsSiParser::next() called without a prior call to start()");
    return 2;
  }
  if (step_hook != nullptr) step_hook(acq);
  const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
  // The order fixes the index values tested below: 0 is section data, 1 is FIFO ready. The second
  // event is waited for only while a file buffer is stuck.
  RUAEvent events[2] = {{task, RUA_EVENT_SECTION_DATA}, {task, RUA_EVENT_FIFO_READY}};
  uint32_t event_count = 1;
  if (acq->read_from_file) {
    if (!feed_file(acq)) return 2;
    if (acq->fifo_busy) event_count = 2;
  }
  if (acq->end_of_stream) {
    log_print("Sending EOS");
    uint32_t eos[16] = {22, 0, 30, 0};
    RUASetProperty(acq->rua, task, RMDemuxTaskPropertyID_EndOfStream, eos, sizeof eos, 0);
  }
  bool section_data = false;
  bool fifo_ready = false;
  if (pending_count > 0) {
    // No send buffer is free: drain the outputs as if sections had been signalled.
    section_data = true;
  } else {
    uint32_t index = 0;
    // A file run waits briefly because the next chunk has to be fed soon; a live run has nothing
    // else to do and waits 500 times as long.
    RMstatus status =
        RUAWaitForMultipleEvents(acq->rua, events, event_count, acq->read_from_file ? 1000 : 500000, &index);
    section_data = status == RM_OK && index == 0;
    fifo_ready = status == RM_OK && index == 1;
  }
  if (section_data) {
    take_buffers(acq);
    RUAResetEvent(acq->rua, &events[0]);
  } else if (fifo_ready) {
    RUAResetEvent(acq->rua, &events[1]);
    acq->fifo_busy = 0;
    log_print("DvbTsSiParser::next() fifo is ready");
  }
  if (acq->end_of_stream) {
    // The end of the input ends the run: every section still in the demultiplexer goes to the
    // SI parser first, so that the tail of a file is not lost.
    while (take_buffers(acq) > 0) {
    }
    return 1;
  }
  return dvb_si_parser_finished(acq->si_parser);
}

// Kept channels pass to the caller, the rest are freed with the run. A second call without a new
// start only logs.
void dvb_ts_si_parser_finish(DvbTsSiParser *acq, dvb_channel **channels_out, dvb_tune_params *params) noexcept {
  if (!acq->started) {
    log_print("Internal error: DvbTsSiParser::finish() called without a prior call to start()");
    return;
  }
  acq->started = 0;
  if (acq->read_from_file) {
    if (acq->send_buffer != nullptr) {
      RMstatus status = RUAReleaseBuffer(acq->send_pool, acq->send_buffer);
      if (status != RM_OK) log_sdk_error(1453, status);
      acq->send_buffer = nullptr;
    }
    // The pool is closed after its last buffer has been released above.
    if (acq->send_pool != nullptr) {
      RMstatus status = RUAClosePool(acq->send_pool);
      if (status != RM_OK) log_sdk_error(1460, status);
      acq->send_pool = nullptr;
    }
    if (acq->file != nullptr) {
      RMCloseFile(acq->file);
      acq->file = nullptr;
    }
  }
  dvb_si_parser *parser = acq->si_parser;
  // Filled in before the channels are handled, because the substitute provider name below reads
  // original_network_id from params.
  if (params != nullptr && parser != nullptr) {
    params->transport_stream_id = static_cast<uint16_t>(parser->transport_stream_id);
    params->original_network_id = static_cast<uint16_t>(parser->original_network_id);
  }
  int kept_count = 0;
  if (channels_out != nullptr && parser != nullptr) {
    dvb_channel **tail = channels_out;
    dvb_channel *prev = nullptr;
    // Walks to the end of the caller's list, so channels from several runs collect in one list and
    // keep their order.
    while (*tail != nullptr) {
      prev = *tail;
      tail = &(*tail)->next;
    }
    while (parser->channels != nullptr) {
      dvb_channel *channel = parser->channels;
      // Unlinks each channel from the parser first, so freeing the parser later cannot touch the
      // ones handed over.
      parser->channels = channel->next;
      channel->next = nullptr;
      channel->prev = nullptr;
      // A channel is kept if its PMT was parsed, it has a video or audio PID, and its service type
      // passes dvb_can_play_st.
      bool keep = channel->pmt_parsed && (channel->video_pid != 0 || channel->audio_pid != 0) &&
                  dvb_can_play_st(parser, channel->service_type);
      if (!keep) {
        dvb_channel_free(channel);
        continue;
      }
      // Only the pointer is stored, so params must live as long as the channels.
      channel->transponder = params;
      // Falls back to the short name, then to a made-up one: service id 1201 gives "service_1201".
      if (empty_text(channel->service_name)) {
        free(channel->service_name);
        channel->service_name = !empty_text(channel->short_name) ? copy_text(channel->short_name)
                                                                : format_text("service_%d", channel->service_id);
      }
      // Streams with an MGT get no substitute provider name.
      if (!parser->has_mgt && empty_text(channel->provider_name)) {
        free(channel->provider_name);
        channel->provider_name =
            params != nullptr ? format_text("P_%d", params->original_network_id) : copy_text("P_unknown");
      }
      // Done after the playability test, which still saw the -1.
      if (channel->service_type == -1) channel->service_type = 0;
      kept_count++;
      channel->prev = prev;
      *tail = channel;
      tail = &channel->next;
      prev = channel;
    }
  }
  if (finish_hook != nullptr && parser != nullptr) finish_hook(acq, parser, kept_count);
  dvb_si_parser_free(parser);
  acq->si_parser = nullptr;
  // Skipped if there is no rua handle. The demultiplexer command has to come before the close.
  if (acq->rua != nullptr) {
    RMstatus status = static_cast<RMstatus>(issue_demux_task_command(acq, 2));
    if (status != RM_OK) log_sdk_error(1481, status);
    dvb_demux_close(acq);
  }
  reset_record(acq);
}

// Does not close the demultiplexer or the file, so a started run needs finish first.
void dvb_ts_si_parser_free(DvbTsSiParser *acq) noexcept {
  if (acq == nullptr) return;
  dvb_si_parser_free(acq->si_parser);
  while (acq->bouquets != nullptr) {
    dvb_bouquet *next = acq->bouquets->next;
    dvb_bouquet_free(acq->bouquets);
    acq->bouquets = next;
  }
  free(acq);
}

int dvb_ts_si_parser_got_service_pids(const DvbTsSiParser *acq) noexcept {
  return acq->si_parser != nullptr ? dvb_si_parser_got_service_pids(acq->si_parser) : 0;
}

// The list still belongs to the record and is freed with it; callers must not free it.
dvb_bouquet *dvb_ts_si_parser_get_dvb_bouquets(const DvbTsSiParser *acq) noexcept { return acq->bouquets; }

// Turns a running acquisition into a packet recording: the section outputs are detached, the
// output is switched to packets and the service PIDs are added again on output 0. The PIDs come
// from the SI parser, so this has to happen after they are known and before finish.
void dvb_ts_si_parser_switch_to_recorder_mode(DvbTsSiParser *acq, dvb_recorder_callback callback) noexcept {
  RMstatus status = static_cast<RMstatus>(issue_demux_task_command(acq, 2));
  if (status != RM_OK) log_sdk_error(1552, status);
  const uint32_t task = dvb_ts_si_parser_get_demux_task(acq);
  RMstatus last = RM_OK;
  for (int i = 0; i < chansweep::kPidSlots; i++) {
    // Slots holding -1 carry no filter and are passed over.
    if (acq->pid_entries[i] == -1) continue;
    uint32_t words[2] = {static_cast<uint32_t>(acq->pid_entries[i]), acq->pid_outputs[i]};
    last = RUASetProperty(acq->rua, task, RMDemuxTaskPropertyID_PidEntryRemoveOutputs, words, sizeof words, 0);
    if (last != RM_OK) log_print("PatCallback Error RMDemuxTaskPropertyID_PidEntryRemoveOutputs");
    acq->pid_outputs[i] = 0;
  }
  if (last != RM_OK) log_sdk_error(1554, last);
  status = set_u32(acq, task, RMDemuxTaskPropertyID_PATPidEntryRemoveOutputs, 1);
  if (status != RM_OK) log_sdk_error(1559, status);
  status = set_u32(acq, task, RMDemuxTaskPropertyID_PATPidEntryDisable, 0);
  if (status != RM_OK) log_sdk_error(1562, status);
  acq->pat_filter_set = 0;
  status = static_cast<RMstatus>(chansweep::demux_output_to_packets(acq));
  if (status != RM_OK) log_sdk_error(1564, status);
  dvb_si_parser *parser = acq->si_parser;
  for (int i = 0; parser != nullptr && i < parser->service_pid_count; i++) {
    status = static_cast<RMstatus>(dvb_add_pid_filter(acq, parser->service_pids[i], 0));
    if (status != RM_OK) log_sdk_error(1568, status);
  }
  status = static_cast<RMstatus>(issue_demux_task_command(acq, 0));
  if (status != RM_OK) log_sdk_error(1570, status);
  // Set last, so take_buffers changes over to packets only once the new filters are in place. From
  // then on the SI parser gets no more sections.
  acq->recorder_callback = callback;
}

}  // extern "C"
