// VDR's channels.conf: "name;provider:frequency:parameters:source:symbol rate:VPID:APID:TPID:
// CAID:SID:NID:TID:RID" per service, with the parameter letters of VDR's channel format.
#include <cstdio>
#include <string>

#include "export/text.hpp"
#include "export/writers.hpp"

namespace chansweep_export {
namespace {

// A name or provider within its field: ':' is written as '|' (VDR's own rule), and the ',' and ';'
// that separate the short name and the provider become '.'.
std::string field_text(const std::string &text) {
  // one_line keeps a line break in a name from splitting the service's line in two. The
  // replacements below touch only ASCII characters, so multi-byte characters stay whole.
  std::string out = one_line(valid_utf8(text, "?"));
  for (char &c : out) {
    if (c == ':') c = '|';
    if (c == ',' || c == ';') c = '.';
  }
  return out;
}

// The digits of the fraction are run together, so 9/10 is "910". DVB_FEC_NONE is a value of its
// own and is written as "0", unlike an automatic rate.
const char *code_rate(int rate) {
  switch (rate) {
    case DVB_FEC_NONE: return "0";
    case DVB_FEC_1_2: return "12";
    case DVB_FEC_2_3: return "23";
    case DVB_FEC_3_4: return "34";
    case DVB_FEC_3_5: return "35";
    case DVB_FEC_4_5: return "45";
    case DVB_FEC_5_6: return "56";
    case DVB_FEC_6_7: return "67";
    case DVB_FEC_7_8: return "78";
    case DVB_FEC_8_9: return "89";
    case DVB_FEC_9_10: return "910";
    default: return nullptr;  // automatic: the letter is left out
  }
}

// Shared by the satellite, cable and terrestrial branches. Only the QAM entries are constellation
// sizes; the others are VDR's own codes, so 8PSK is "5" and not "8".
const char *modulation(int value) {
  switch (value) {
    case DVB_QPSK: return "2";
    case DVB_PSK_8: return "5";
    case DVB_APSK_16: return "6";
    case DVB_APSK_32: return "7";
    case DVB_VSB_8: return "10";
    case DVB_VSB_16: return "11";
    case DVB_DQPSK: return "12";
    case DVB_QAM_16: return "16";
    case DVB_QAM_32: return "32";
    case DVB_QAM_64: return "64";
    case DVB_QAM_128: return "128";
    case DVB_QAM_256: return "256";
    default: return nullptr;
  }
}

// 1.712 MHz is written without its point, as "1712"; the other values are whole MHz.
const char *bandwidth(int value) {
  switch (value) {
    case DVB_BW_8: return "8";
    case DVB_BW_7: return "7";
    case DVB_BW_6: return "6";
    case DVB_BW_5: return "5";
    case DVB_BW_10: return "10";
    case DVB_BW_1_712: return "1712";
    default: return nullptr;
  }
}

// Fractions of the form 1/n are written as n alone, the others as numerator and denominator run
// together: 19/128 is "19128".
const char *guard(int value) {
  switch (value) {
    case DVB_GUARD_INTERVAL_1_4: return "4";
    case DVB_GUARD_INTERVAL_1_8: return "8";
    case DVB_GUARD_INTERVAL_1_16: return "16";
    case DVB_GUARD_INTERVAL_1_32: return "32";
    case DVB_GUARD_INTERVAL_1_128: return "128";
    case DVB_GUARD_INTERVAL_19_128: return "19128";
    case DVB_GUARD_INTERVAL_19_256: return "19256";
    default: return nullptr;
  }
}

const char *transmission(int value) {
  switch (value) {
    case DVB_TRANSMISSION_MODE_1K: return "1";
    case DVB_TRANSMISSION_MODE_2K: return "2";
    case DVB_TRANSMISSION_MODE_4K: return "4";
    case DVB_TRANSMISSION_MODE_8K: return "8";
    case DVB_TRANSMISSION_MODE_16K: return "16";
    case DVB_TRANSMISSION_MODE_32K: return "32";
    default: return nullptr;
  }
}

// No hierarchy is a known value and gives "0"; only an unrecognised or automatic value drops the
// letter.
const char *hierarchy(int value) {
  switch (value) {
    case DVB_HIERARCHY_NONE: return "0";
    case DVB_HIERARCHY_1: return "1";
    case DVB_HIERARCHY_2: return "2";
    case DVB_HIERARCHY_4: return "4";
    default: return nullptr;
  }
}

const char *inversion(int value) {
  switch (value) {
    case DVB_INVERSION_OFF: return "0";
    case DVB_INVERSION_ON: return "1";
    default: return nullptr;
  }
}

const char *rolloff(int value) {
  switch (value) {
    case DVB_ROLLOFF_35: return "35";
    case DVB_ROLLOFF_25: return "25";
    case DVB_ROLLOFF_20: return "20";
    default: return nullptr;
  }
}

// The parameter letters in alphabetical order; a letter whose value is automatic is left out.
class Parameters {
 public:
  // Nothing is sorted here: the letters appear in the order of the calls. The value is copied at
  // once, so a caller may pass the c_str() of a temporary string.
  void add(char letter, const char *value) {
    if (value != nullptr) text_ += letter + std::string(value);
  }
  // For letters that carry their meaning alone, as the polarization does with H and V.
  void add(char letter) { text_ += letter; }
  const std::string &text() const { return text_; }

 private:
  std::string text_;
};

// An undefined delivery system takes the satellite branch too; as it is not DVB-S2, it is written
// with S0 and without O or P.
bool is_satellite(int system) { return system == DVB_SYS_DVBS || system == DVB_SYS_DVBS2 || system == DVB_SYS_UNDEFINED; }

}  // namespace

// Each service becomes one line or one reason in left_out, never both. The branch for the delivery
// system chooses the source, the units and the letters; the name and the numeric fields are then
// joined in the same way for every system.
Output write_vdr(const dvb_result_list &list, const VdrOptions &options) {
  Output output;
  for_each_service(list, [&](const dvb_result_transponder &t, const dvb_result_service &s) {
    if (!t.tuning_known) {
      output.left_out.push_back(s.name + std::string(": no tuning (the recording's NIT gives none for its stream)"));
      return;
    }
    const dvb_tune_params &p = t.tuning;
    Parameters parameters;
    std::string source;
    // This holds for cable, terrestrial and ATSC, whose frequency is in Hz: 474000000 becomes
    // 474000. The satellite branch replaces it.
    uint32_t frequency = p.frequency / 1000;  // kHz
    uint32_t symbol_rate = 0;
    if (is_satellite(p.delivery_system)) {
      // A position known from the scan wins over the option, so --vdr-source fills gaps and does
      // not override.
      if (t.position_known) {
        source = orbital_source(t.orbital_position);
      } else if (!options.source.empty()) {
        source = options.source;
      } else {
        output.left_out.push_back(s.name + std::string(": a satellite line needs its source (orbital position); "
                                                       "the list names none: give --vdr-source, such as S19.2E"));
        return;
      }
      // Satellite frequencies are held in kHz, so dividing by 1000 gives MHz here; adding 500
      // first rounds to the nearest: 10743750 becomes 10744.
      frequency = (p.frequency + 500) / 1000;  // MHz
      // In thousands of symbols per second: 27500000 becomes 27500. The ATSC and terrestrial
      // branches leave the field at 0.
      symbol_rate = p.symbol_rate / 1000;
      parameters.add('C', code_rate(p.code_rate));
      // Every polarization value other than 1 is written as H.
      parameters.add(p.polarization == 1 ? 'V' : 'H');
      parameters.add('I', inversion(p.inversion));
      parameters.add('M', modulation(p.modulation));
      if (p.delivery_system == DVB_SYS_DVBS2) parameters.add('O', rolloff(p.rolloff));
      // On DVB-S2 a stream id of 0 leaves P out, whereas the terrestrial branch writes P for each
      // DVB-T2 service, 0 included.
      if (p.delivery_system == DVB_SYS_DVBS2 && p.plp_id != 0) parameters.add('P', std::to_string(p.plp_id).c_str());
      parameters.add('S', p.delivery_system == DVB_SYS_DVBS2 ? "1" : "0");
    } else if (t.atsc || p.delivery_system == DVB_SYS_ATSC || p.delivery_system == DVB_SYS_DVBC_ANNEX_B) {
      // VDR's ATSC source covers 8VSB on the air and QAM on cable (J.83 annex B).
      source = "A";
      parameters.add('I', inversion(p.inversion));
      // Annex B is QAM on cable even when the transponder is flagged as ATSC, so it must take its
      // M value from modulation().
      const bool vsb = t.atsc && p.delivery_system != DVB_SYS_DVBC_ANNEX_B;
      // On the air M is always present: anything but 16VSB is written as 8VSB, even an automatic
      // value.
      parameters.add('M', vsb ? (p.modulation == DVB_VSB_16 ? "11" : "10") : modulation(p.modulation));
    } else if (p.delivery_system == DVB_SYS_DVBC_ANNEX_A || p.delivery_system == DVB_SYS_DVBC_ANNEX_C) {
      source = "C";
      symbol_rate = p.symbol_rate / 1000;
      parameters.add('C', code_rate(p.code_rate));
      parameters.add('I', inversion(p.inversion));
      parameters.add('M', modulation(p.modulation));
    } else {
      // Takes every system the branches above did not claim, not only DVB-T and DVB-T2.
      source = "T";
      parameters.add('B', bandwidth(p.bandwidth));
      // C is the code rate of the high-priority stream and D that of the low-priority one.
      parameters.add('C', code_rate(p.code_rate_hp));
      parameters.add('D', code_rate(p.code_rate_lp));
      parameters.add('G', guard(p.guard_interval));
      parameters.add('I', inversion(p.inversion));
      parameters.add('M', modulation(p.modulation));
      if (p.delivery_system == DVB_SYS_DVBT2) parameters.add('P', std::to_string(p.plp_id).c_str());
      parameters.add('S', p.delivery_system == DVB_SYS_DVBT2 ? "1" : "0");
      parameters.add('T', transmission(p.transmission_mode));
      parameters.add('Y', hierarchy(p.hierarchy_information));
    }
    std::string name = field_text(s.name);
    // The ';' can be added plainly because field_text has removed it from both parts. Without a
    // provider the separator is left out too.
    if (s.provider != nullptr) name += ";" + field_text(s.provider);
    char caid[16] = "0";
    // The CA system id is written in hexadecimal without a prefix, 0x1702 as "1702"; the preset
    // "0" stays for a service without one.
    if (s.ca_system_id != 0) snprintf(caid, sizeof caid, "%X", static_cast<unsigned>(s.ca_system_id));
    char numbers[256];
    // The order of the ids matters: service, original network, transport stream, then a fixed 0 as
    // RID. The name is kept out of this fixed buffer because its length has no limit here.
    snprintf(numbers, sizeof numbers, ":%u:%s:%s:%u:%d:%d:%d:%s:%d:%d:%d:0\n", frequency, parameters.text().c_str(),
             source.c_str(), symbol_rate, s.video_pid, s.audio_pid, s.teletext_pid, caid, s.service_id,
             s.original_network_id, s.transport_stream_id);
    output.text += name + numbers;
    output.entries++;
  });
  // Refused only when services were found and all were left out. An empty list gives an empty text
  // without refusal.
  if (output.entries == 0 && !output.left_out.empty()) {
    output.refused = true;
    output.refusal = "no service could be written: " + output.left_out.front();
  }
  return output;
}

}  // namespace chansweep_export
