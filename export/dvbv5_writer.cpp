// The channel file of the dvbv5 tools: a "[NAME]" section per service with its ids, PIDs, number
// and the tuning keys of its delivery system, named by the dvbv5 vocabulary of the library.
#include <string>

#include "dvb/tuning/dvbv5.h"
#include "export/text.hpp"
#include "export/writers.hpp"

namespace chansweep_export {
namespace {

// A section name on one line, without the ']' that would end it early; never empty.
std::string section_name(const dvb_result_service &s) {
  std::string name = one_line(valid_utf8(s.name, "?"));
  for (char &c : name) {
    if (c == ']') c = ')';
  }
  const size_t first = name.find_first_not_of(' ');
  const size_t last = name.find_last_not_of(' ');
  if (first == std::string::npos) return "service_" + std::to_string(s.service_id);
  return name.substr(first, last - first + 1);
}

class Section {
 public:
  explicit Section(std::string &out) : out_(out) {}
  void number(const char *key, uint32_t value) { line(key, std::to_string(value)); }
  // The vocabulary's name of the record's value; fallback for a value the format has no name for.
  void named(int key, int value, const char *fallback) {
    const char *name = dvbv5_value_name(key, value);
    line(dvbv5_key_name(key), name != nullptr ? name : fallback);
  }
  void line(const char *key, const std::string &value) { out_ += "\t" + std::string(key) + " = " + value + "\n"; }

 private:
  std::string &out_;
};

void terrestrial(Section &section, const dvb_tune_params &p) {
  section.named(DVBV5_MODULATION, p.modulation, "QAM/AUTO");
  section.number("BANDWIDTH_HZ", dvbv5_bandwidth_hz(p.bandwidth));
  section.named(DVBV5_INVERSION, p.inversion, "AUTO");
  section.named(DVBV5_CODE_RATE_HP, p.code_rate_hp, "AUTO");
  section.named(DVBV5_CODE_RATE_LP, p.code_rate_lp, "AUTO");
  section.named(DVBV5_GUARD_INTERVAL, p.guard_interval, "AUTO");
  section.named(DVBV5_TRANSMISSION_MODE, p.transmission_mode, "AUTO");
  section.named(DVBV5_HIERARCHY, p.hierarchy_information, "AUTO");
  if (p.delivery_system == DVB_SYS_DVBT2) section.number("STREAM_ID", p.plp_id);
}

void satellite(Section &section, const dvb_tune_params &p) {
  section.named(DVBV5_INVERSION, p.inversion, "AUTO");
  section.number("SYMBOL_RATE", p.symbol_rate);
  section.named(DVBV5_INNER_FEC, p.code_rate, "AUTO");
  section.named(DVBV5_MODULATION, p.modulation, p.delivery_system == DVB_SYS_DVBS ? "QPSK" : "PSK/8");
  if (p.delivery_system == DVB_SYS_DVBS2) {
    // The record has no pilot setting: the front end finds it, as AUTO asks.
    section.line("PILOT", "AUTO");
    section.named(DVBV5_ROLLOFF, p.rolloff, "AUTO");
  }
  section.named(DVBV5_POLARIZATION, static_cast<int>(p.polarization), "HORIZONTAL");
  if (p.delivery_system == DVB_SYS_DVBS2) section.number("STREAM_ID", p.plp_id);
}

}  // namespace

Output write_dvbv5(const dvb_result_list &list) {
  Output output;
  for_each_service(list, [&](const dvb_result_transponder &t, const dvb_result_service &s) {
    if (!t.tuning_known) {
      output.left_out.push_back(s.name + std::string(": no tuning (the recording's NIT gives none for its stream)"));
      return;
    }
    std::string &out = output.text;
    const dvb_tune_params &p = t.tuning;
    out += "[" + section_name(s) + "]\n";
    Section section(out);
    const std::string number = channel_number(s);
    if (!number.empty()) section.line("VCHANNEL", number);
    section.number("SERVICE_ID", static_cast<uint32_t>(s.service_id));
    if (s.video_pid != 0) section.number("VIDEO_PID", static_cast<uint32_t>(s.video_pid));
    if (s.audio_pid != 0) section.number("AUDIO_PID", static_cast<uint32_t>(s.audio_pid));
    section.number("FREQUENCY", p.frequency);
    int system = p.delivery_system;
    if (t.atsc && (system == DVB_SYS_DVBT || system == DVB_SYS_ATSC)) {
      // An ATSC stream found by a terrestrial request: the dvbv5 tools tune it as ATSC.
      system = DVB_SYS_ATSC;
      section.named(DVBV5_MODULATION, p.modulation == DVB_VSB_16 ? DVB_VSB_16 : DVB_VSB_8, "VSB/8");
    } else {
      switch (system) {
        case DVB_SYS_DVBT:
        case DVB_SYS_DVBT2:
          terrestrial(section, p);
          break;
        case DVB_SYS_DVBC_ANNEX_A:
        case DVB_SYS_DVBC_ANNEX_C:
          section.named(DVBV5_MODULATION, p.modulation, "QAM/AUTO");
          section.named(DVBV5_INVERSION, p.inversion, "AUTO");
          section.number("SYMBOL_RATE", p.symbol_rate);
          section.named(DVBV5_INNER_FEC, p.code_rate, "AUTO");
          break;
        case DVB_SYS_DVBC_ANNEX_B:
          section.named(DVBV5_MODULATION, p.modulation, "QAM/AUTO");
          section.named(DVBV5_INVERSION, p.inversion, "AUTO");
          break;
        case DVB_SYS_ATSC:
          section.named(DVBV5_MODULATION, p.modulation, "VSB/8");
          break;
        default:
          satellite(section, p);
          break;
      }
    }
    const char *system_name = dvbv5_value_name(DVBV5_DELIVERY_SYSTEM, system);
    section.line("DELIVERY_SYSTEM", system_name != nullptr ? system_name : "DVBS");
    out += "\n";
    output.entries++;
  });
  if (output.entries == 0 && !output.left_out.empty()) {
    output.refused = true;
    output.refusal = "dvbv5 needs tuning, and the scan has none (a recording's NIT gives none for its stream)";
  }
  return output;
}

}  // namespace chansweep_export
