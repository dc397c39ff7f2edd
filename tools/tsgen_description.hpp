// The stream description of tsgen: a line-oriented text read into the tables it asks for.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/section_builder.hpp"

namespace chansweep::tsgen {

using test::append;
using test::Bytes;

// A fault in a description: the line (1-based) and what is wrong there.
class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(int line, const std::string &message) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

struct EsStream {
  unsigned type = 0;
  unsigned pid = 0;
  Bytes descriptors;
};

struct Event {
  int line = 0;
  unsigned id = 0;
  bool has_start = false;
  int64_t start = 0;  // seconds since 1970 UTC
  unsigned duration = 0;
  unsigned version = 0;
  unsigned running = 0;
  Bytes descriptors;  // DVB event descriptors in order
  Bytes title;        // ATSC: the title as a multiple string structure
  Bytes description;  // ATSC: the text of the event's ETT as a multiple string structure; empty: none
};

struct Service {
  int line = 0;
  unsigned id = 0;
  bool has_type = false;
  unsigned type = 0;
  Bytes name;
  Bytes provider;
  bool has_name = false;
  bool has_pmt_pid = false;
  unsigned pmt_pid = 0;
  int pcr_pid = -1;
  std::vector<EsStream> streams;
  Bytes program_descriptors;
  int lcn = -1;
  bool lcn_visible = true;
  unsigned running = 4;
  bool scrambled = false;
  Bytes sdt_descriptors;
  std::vector<Event> events;
  // ATSC virtual channel
  bool has_channel = false;
  unsigned major = 0;
  unsigned minor = 0;
  std::string short_name;
  Bytes long_name;  // multiple string structure; empty: no extended channel name descriptor
  unsigned source_id = 0;
  bool hidden = false;
};

struct Bouquet {
  int line = 0;
  unsigned id = 0;
  Bytes name;
  bool has_name = false;
  std::vector<unsigned> services;
  Bytes descriptors;
};

struct Description {
  bool atsc = false;
  unsigned transport_stream_id = 1;
  unsigned original_network_id = 1;
  int network_id = -1;  // -1: the original network id
  Bytes network_name;
  bool has_network_name = false;
  Bytes nit_descriptors;        // network loop, after the name
  Bytes transport_descriptors;  // this stream's entry of the NIT transport loop
  uint64_t bitrate = 0;         // bit/s; 0: tables only, no filler
  double duration = 10;         // seconds
  int64_t start_time = 1767225600;
  bool tdt = false;
  bool stt = false;
  bool eit_present_following = true;
  int filler_pid = -1;
  unsigned gps_utc_offset = 18;
  unsigned atsc_eit_pid = 0x1D00;
  unsigned atsc_ett_pid = 0x1E00;
  std::map<std::string, double> repeat;  // table name to seconds between repetitions
  std::vector<Service> services;
  std::vector<Bouquet> bouquets;
};

// Reads a description; throws DescriptionError naming the line of the first fault.
Description parse_description(const std::string &text);

// The table names of "repeat" lines and their default periods in seconds.
const std::map<std::string, double> &default_repeat_periods();

}  // namespace chansweep::tsgen
