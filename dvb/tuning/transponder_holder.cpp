// The tuning record and its holders, the satellite-transponder vocabulary, and transponder lists
// read from satellite-list XML.
#include "dvb/tuning/transponder_holder.h"
#include "dvb/tuning/transponder_holder.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <type_traits>
#include <vector>

#include "util/log.h"
#include "util/message_list.h"
#include "util/xml_document.h"
#include "util/xml_parser.h"

// The record is shared with the tuner drivers: its layout is fixed.
static_assert(std::is_standard_layout_v<dvb_tune_params>);
// The offsets are written as numbers so that a reordered, added or resized field stops the build
// instead of shifting what the drivers read.
static_assert(offsetof(dvb_tune_params, service_id) == 0);
static_assert(offsetof(dvb_tune_params, frequency) == 4);
static_assert(offsetof(dvb_tune_params, symbol_rate) == 8);
static_assert(offsetof(dvb_tune_params, inversion) == 12);
static_assert(offsetof(dvb_tune_params, rolloff) == 16);
static_assert(offsetof(dvb_tune_params, code_rate) == 20);
static_assert(offsetof(dvb_tune_params, code_rate_hp) == 24);
static_assert(offsetof(dvb_tune_params, code_rate_lp) == 28);
static_assert(offsetof(dvb_tune_params, modulation) == 32);
static_assert(offsetof(dvb_tune_params, bandwidth) == 36);
static_assert(offsetof(dvb_tune_params, hierarchy_information) == 40);
static_assert(offsetof(dvb_tune_params, guard_interval) == 44);
static_assert(offsetof(dvb_tune_params, transmission_mode) == 48);
static_assert(offsetof(dvb_tune_params, polarization) == 52);
static_assert(offsetof(dvb_tune_params, delivery_system) == 56);
// plp_id takes a single byte, yet the next field starts at 64: the three bytes between are
// padding.
static_assert(offsetof(dvb_tune_params, plp_id) == 60);
static_assert(offsetof(dvb_tune_params, switch_pos) == 64);
static_assert(offsetof(dvb_tune_params, voltage_mode) == 68);
static_assert(offsetof(dvb_tune_params, tone_mode) == 72);
static_assert(offsetof(dvb_tune_params, sat) == 76);
static_assert(offsetof(dvb_tune_params, original_network_id) == 80);
static_assert(offsetof(dvb_tune_params, transport_stream_id) == 82);
// The LNB record starts with a pointer and is aligned for it. The fields before it end at 84,
// which 64-bit builds round up to 88.
static_assert(offsetof(dvb_tune_params, lnb) == (sizeof(void *) == 8 ? 88 : 84));
static_assert(sizeof(dvb_tune_params) == offsetof(dvb_tune_params, lnb) + sizeof(lnb_params));
static_assert(sizeof(dvb_tune_params::plp_id) == 1);
static_assert(sizeof(dvb_tune_params::original_network_id) == 2);
static_assert(std::is_standard_layout_v<dvb_transponder_holder>);
// The links come first and the record follows them directly, with no padding between or after.
static_assert(offsetof(dvb_transponder_holder, next) == 0);
static_assert(offsetof(dvb_transponder_holder, prev) == sizeof(void *));
static_assert(offsetof(dvb_transponder_holder, params) == 2 * sizeof(void *));
static_assert(sizeof(dvb_transponder_holder) == 2 * sizeof(void *) + sizeof(dvb_tune_params));

namespace {

// One hook for the whole process, null until it is set; parse_transponders calls it for
// transponders that have a position.
chansweep::TransponderPositionHook position_hook = nullptr;

// A position attribute of whole tenths of a degree within 180 degrees either way, or kNoPosition.
constexpr int kNoPosition = 1 << 30;
// An element without the attribute passes on the inherited position, while an unusable one yields
// kNoPosition and so cancels the outer value for everything beneath. "192" means 19.2 degrees and
// gives 192; "19.2" stops at the point and is refused.
int position_of(const xml_element *element, int inherited) {
  const char *text = xml_element_get_attribute(element, "position");
  if (text == nullptr) return inherited;
  char *end = nullptr;
  const long value = strtol(text, &end, 10);
  // The first test catches text without digits, the second trailing characters. A number too large
  // for long is clamped by strtol and then fails the range test.
  if (end == text || *end != '\0' || value < -1800 || value > 1800) return kNoPosition;
  return static_cast<int>(value);
}

// One accepted text of a vocabulary value; the first text listed for a value is the one written.
struct Spelling {
  int value;
  const char *text;
};

// Exact, case-sensitive search. Each vocabulary passes its own result for missing or unlisted
// text, mostly -1.
template <size_t N>
int value_of(const Spelling (&table)[N], const char *text, int unknown) {
  if (text == nullptr) return unknown;
  for (const Spelling &s : table) {
    if (strcmp(s.text, text) == 0) return s.value;
  }
  return unknown;
}

// Returns the first spelling listed for the value, so the order within a table decides what is
// written: moving "AUTO" before "0" in fecs would change the output for 0. An unlisted value gives
// NULL.
template <size_t N>
const char *text_of(const Spelling (&table)[N], int value) {
  for (const Spelling &s : table) {
    if (s.value == value) return s.text;
  }
  return nullptr;
}

// Digits come first, so 0 is written as "0" although "H" is read as 0 too.
const Spelling transponder_pols[] = {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"},
                                     {0, "H"}, {1, "V"}, {2, "L"}, {3, "R"}};
// The digit texts are not the values throughout: "8" and "4/5" both read as 4, while "4" reads as
// 5, the same as "5/6". record_code_rate is indexed by these values, so the two tables have to
// change together.
const Spelling fecs[] = {{0, "0"},   {1, "1"},   {2, "2"},   {3, "3"},    {4, "8"},   {5, "4"},
                         {6, "5"},   {7, "6"},   {8, "7"},   {9, "9"},    {10, "10"}, {0, "AUTO"},
                         {1, "1/2"}, {2, "2/3"}, {3, "3/4"}, {4, "4/5"},  {5, "5/6"}, {6, "7/8"},
                         {7, "8/9"}, {8, "3/5"}, {9, "9/10"}, {10, "6/7"}};
// 3 has no ratio spelling; it is also what dvb_rolloff_from_str returns for text it does not know.
const Spelling rolloffs[] = {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {0, "0.35"}, {1, "0.25"}, {2, "0.20"}};
// Here too text and value differ: "2" is read as 0, which is 8PSK, and "1" as 1, which is QPSK.
// record_modulation relies on these values.
const Spelling mods[] = {{0, "2"}, {1, "1"}, {2, "4"}, {3, "5"}, {0, "8PSK"}, {1, "QPSK"}, {2, "16APSK"}, {3, "32APSK"}};
const Spelling systems[] = {{0, "0"}, {1, "1"}, {0, "DVB-S"}, {1, "DVB-S2"}, {0, "S"}, {1, "S2"}};
const Spelling lnb_pols[] = {{0, "linear"}, {1, "circular"}};
const Spelling lnb_kinds[] = {{0, "universal"}, {1, "c_band"}, {2, "custom"}, {3, "circular"}};
const Spelling switch_kinds[] = {{0, "none"}, {1, "tone_burst"}, {2, "diseqc10"}};
const Spelling tone_burst_ports[] = {{0, "a"}, {1, "b"}};
const Spelling diseqc10_ports[] = {{0, "aa"}, {1, "ab"}, {2, "ba"}, {3, "bb"}};
const Spelling voltage_modes[] = {{0, "13v"}, {1, "18v"}, {2, "pol"}};
const Spelling tone_modes[] = {{0, "on"}, {1, "off"}, {2, "band"}};

// The six attributes that make an element a transponder, in the order they are tested.
const char *const transponder_attributes[] = {"frequency", "symbol_rate", "polarization",
                                              "fec_inner", "system",      "modulation"};

// Only the presence of the attributes counts, not their values. With a single one missing,
// parse_transponders treats the element as a container and looks at its children instead.
bool is_transponder(const xml_element *element) {
  for (const char *name : transponder_attributes) {
    if (xmlp_has_attribute(element, name) == 0) return false;
  }
  return true;
}

// A code rate of the satellite vocabulary in the record's numbering; auto and unknown are FEC_AUTO.
int32_t record_code_rate(int satellite_fec) {
  // The position in the array is the vocabulary value: "3/5" reads as 8 and finds DVB_FEC_3_5 at
  // index 8.
  static const int32_t record[] = {DVB_FEC_AUTO, DVB_FEC_1_2, DVB_FEC_2_3, DVB_FEC_3_4, DVB_FEC_4_5, DVB_FEC_5_6,
                                   DVB_FEC_7_8,  DVB_FEC_8_9, DVB_FEC_3_5, DVB_FEC_9_10, DVB_FEC_6_7};
  // Guards the array against values outside the vocabulary, negative ones included.
  if (satellite_fec < 0 || satellite_fec >= static_cast<int>(sizeof record / sizeof record[0])) return DVB_FEC_AUTO;
  return record[satellite_fec];
}

// The record's modulation of the satellite vocabulary's: 8PSK, QPSK, 16APSK, 32APSK.
int32_t record_modulation(int satellite_modulation) {
  switch (satellite_modulation) {
    case 0:
      return DVB_PSK_8;
    case 2:
      return DVB_APSK_16;
    case 3:
      return DVB_APSK_32;
    // Covers QPSK, which is 1, as well as any value outside the vocabulary.
    default:
      return DVB_QPSK;
  }
}

// Attributes of multistream and T2-MI transponders: the input stream id goes where the record
// keeps a stream id (plp_id, which the front end takes as DVB-S2's ISI); the rest has no field.
struct StreamAttributes {
  // These flags only ever go from false to true while a list is read, so each kind of ignored
  // attribute is reported once and not for every transponder.
  bool pls = false;
  bool t2mi = false;
  bool wide_stream_id = false;
};

void read_stream_attributes(const xml_element *element, dvb_tune_params *p, StreamAttributes &ignored) {
  if (const char *is_id = xml_element_get_attribute(element, "is_id")) {
    char *end = nullptr;
    const long value = strtol(is_id, &end, 10);
    // "5" is stored as 5, and the range keeps the value within the single byte of plp_id.
    if (end != is_id && *end == '\0' && value >= 0 && value <= 255) {
      // An is_id of -1 is passed over quietly and plp_id keeps its 0. Anything else that was not
      // stored, such as "300" or "abc", raises the flag.
      p->plp_id = static_cast<uint8_t>(value);
    } else if (!(end != is_id && *end == '\0' && value == -1)) {
      ignored.wide_stream_id = true;
    }
  }
  if (xmlp_has_attribute(element, "pls_code") || xmlp_has_attribute(element, "pls_mode")) ignored.pls = true;
  if (xmlp_has_attribute(element, "t2mi_plp_id")) ignored.t2mi = true;
}

// Nothing is returned on a bad value; the caller compares context->problems before and after the
// call. Enumerated attributes take two steps, from text to vocabulary value and from there to the
// record's constant: "3/4" becomes 3, then DVB_FEC_3_4.
void read_transponder(xmlp_context *context, const xml_element *element, dvb_tune_params *p) {
  p->frequency = static_cast<uint32_t>(xmlp_get_int(context, element, "frequency", 1000));
  p->symbol_rate = static_cast<uint32_t>(xmlp_get_int(context, element, "symbol_rate", 1000));
  int polarization = xmlp_get_enum(context, element, "polarization", dvb_transponder_pol_from_str, 0);
  // The record has one bit for the polarisation, so the vocabulary's 0 (H) and 2 (L) both become
  // 0, as do 4 and 5.
  p->polarization = (polarization == 1 || polarization == 3) ? 1 : 0;  // V and R
  p->code_rate = record_code_rate(xmlp_get_enum(context, element, "fec_inner", dvb_fec_from_str, 0));
  p->modulation = record_modulation(xmlp_get_enum(context, element, "modulation", dvb_mod_from_str, 1));
  p->delivery_system = xmlp_get_enum(context, element, "system", dvb_system_from_str, 0) == 1 ? DVB_SYS_DVBS2 : DVB_SYS_DVBS;
  p->inversion = DVB_INVERSION_AUTO;
  p->rolloff = DVB_ROLLOFF_AUTO;
}

}  // namespace

// Replaces any earlier hook; a null one switches the positions off again. It has to be set before
// a list is parsed to have an effect on it.
void chansweep::set_transponder_position_hook(TransponderPositionHook hook) { position_hook = hook; }

extern "C" {

dvb_transponder_holder *dvb_transponder_holder_create(void) noexcept {
  // Zeroed memory gives null links and a plp_id of 0, so a new holder can be appended without
  // further setup.
  auto *holder = static_cast<dvb_transponder_holder *>(calloc(1, sizeof(dvb_transponder_holder)));
  // Running out of memory ends the program, which is why callers use the result without testing
  // it.
  if (holder == nullptr) abort();
  return holder;
}

// Frees this one holder and neither follows nor repairs its links; whoever frees a list must read
// next before the call.
void dvb_transponder_holder_free(dvb_transponder_holder *holder) noexcept { free(holder); }

int dvb_transponder_pol_from_str(const char *text) noexcept { return value_of(transponder_pols, text, -1); }
const char *dvb_transponder_pol_to_str(int value) noexcept { return text_of(transponder_pols, value); }
// Unknown text gives 0, the value of "AUTO", where most of the other readers give -1.
int dvb_fec_from_str(const char *text) noexcept { return value_of(fecs, text, 0); }
const char *dvb_fec_to_str(int value) noexcept { return text_of(fecs, value); }
int dvb_rolloff_from_str(const char *text) noexcept { return value_of(rolloffs, text, 3); }
const char *dvb_rolloff_to_str(int value) noexcept { return text_of(rolloffs, value); }
int dvb_mod_from_str(const char *text) noexcept { return value_of(mods, text, -1); }
const char *dvb_mod_to_str(int value) noexcept { return text_of(mods, value); }
int dvb_system_from_str(const char *text) noexcept { return value_of(systems, text, -1); }
const char *dvb_system_to_str(int value) noexcept { return text_of(systems, value); }
int dvb_lnb_pol_from_str(const char *text) noexcept { return value_of(lnb_pols, text, -1); }
const char *dvb_lnb_pol_to_str(int value) noexcept { return text_of(lnb_pols, value); }
int dvb_lnb_kind_from_str(const char *text) noexcept { return value_of(lnb_kinds, text, -1); }
const char *dvb_lnb_kind_to_str(int value) noexcept { return text_of(lnb_kinds, value); }
int dvb_switch_kind_from_str(const char *text) noexcept { return value_of(switch_kinds, text, -1); }
const char *dvb_switch_kind_to_str(int value) noexcept { return text_of(switch_kinds, value); }
int dvb_switch_tone_burst_port_from_str(const char *text) noexcept { return value_of(tone_burst_ports, text, -1); }
const char *dvb_switch_tone_burst_port_to_str(int value) noexcept { return text_of(tone_burst_ports, value); }
int dvb_switch_diseqc10_port_from_str(const char *text) noexcept { return value_of(diseqc10_ports, text, -1); }
const char *dvb_switch_diseqc10_port_to_str(int value) noexcept { return text_of(diseqc10_ports, value); }
int dvb_voltage_mode_from_str(const char *text) noexcept { return value_of(voltage_modes, text, -1); }
const char *dvb_voltage_mode_to_str(int value) noexcept { return text_of(voltage_modes, value); }
int dvb_tone_mode_from_str(const char *text) noexcept { return value_of(tone_modes, text, -1); }
const char *dvb_tone_mode_to_str(int value) noexcept { return text_of(tone_modes, value); }

// Unlike the vocabulary readers this one ignores case and lets the caller choose the result for
// missing or unknown text.
int dvb_ts_spi_type_from_string(const char *text, int default_value) noexcept {
  if (text == nullptr) return default_value;
  if (strcasecmp(text, "ssi") == 0 || strcasecmp(text, "serial") == 0) return 0;
  if (strcasecmp(text, "spi") == 0 || strcasecmp(text, "parallel") == 0) return 1;
  return default_value;
}

// Writes the long names only, and dvb_ts_spi_type_from_string reads both of them back to the same
// value.
const char *dvb_ts_spi_type_to_string(int value) noexcept {
  if (value == 0) return "serial";
  if (value == 1) return "parallel";
  return nullptr;
}

// Elements in document order, without recursion (an explicit stack), so that deep nesting cannot
// exhaust the call stack; the children of a transponder are not visited. The tail is found once,
// so a long list is built in linear time. A transponder element with a problem (its message is
// out already) is skipped with its line, and the rest of the list stays usable.
void parse_transponders(xmlp_context *context, xml_element *element, dvb_transponder_holder **head) noexcept {
  if (element == nullptr || head == nullptr) return;
  StreamAttributes ignored;
  // The list may already hold entries: new holders are appended after its last one, and *head
  // changes only if it was null.
  dvb_transponder_holder *tail = *head;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;
  // Each element with the position its nearest enclosing "position" attribute gives it.
  std::vector<std::pair<xml_element *, int>> pending{{element, kNoPosition}};
  // Declared outside the loop so that its storage is reused from one container to the next.
  std::vector<std::pair<xml_element *, int>> children;
  while (!pending.empty()) {
    // Both values are copied out before pop_back, which destroys the entry they come from.
    xml_element *current = pending.back().first;
    const int position = pending.back().second;
    pending.pop_back();
    if (!is_transponder(current)) {
      // The container's own position attribute takes effect for its children here, not for the
      // container itself.
      const int inherited = position_of(current, position);
      children.clear();
      for (xml_element *child = xml_element_first_child_element(current); child != nullptr;
           child = xml_element_next_sibling_element(child)) {
        children.emplace_back(child, inherited);
      }
      // The stack is popped from the back, so the children go on in reverse: A, B, C are pushed as
      // C, B, A and A is taken next. Pushing them forwards would turn the list around.
      pending.insert(pending.end(), children.rbegin(), children.rend());
      continue;
    }
    dvb_transponder_holder *holder = dvb_transponder_holder_create();
    // The count runs over the whole document, so it is noted before the element is read and only a
    // change since then speaks against this transponder.
    const int32_t problems = context->problems;
    read_transponder(context, current, &holder->params);
    if (context->problems != problems) {
      log_print("[dvb] Line %d: transponder skipped", xml_element_get_line(current));
      // The holder is not linked yet, so it can be freed without touching the list.
      dvb_transponder_holder_free(holder);
      continue;
    }
    // Comes after the problem check, so a skipped transponder raises none of the flags.
    read_stream_attributes(current, &holder->params, ignored);
    // Called once the record is filled in, so the hook sees the final values and can still change
    // them. Without a valid enclosing position it is not called.
    if (position_hook != nullptr && position != kNoPosition) position_hook(&holder->params, position);
    // With an empty list tail is null, so prev is null too and the holder becomes the head.
    holder->prev = tail;
    if (tail != nullptr) {
      tail->next = holder;
    } else {
      *head = holder;
    }
    tail = holder;
  }
  if (ignored.pls) log_print("[dvb] transponder list: pls_code and pls_mode have no field in the tuning record; ignored");
  if (ignored.t2mi) log_print("[dvb] transponder list: t2mi_plp_id has no field in the tuning record; ignored");
  if (ignored.wide_stream_id) log_print("[dvb] transponder list: is_id outside 0 to 255; ignored");
}

dvb_transponder_holder *parse_dvb_transponder_xml(xmlp_context *context) noexcept {
  // Also covers the callers below, which pass on the result of starting the parser without testing
  // it.
  if (context == nullptr) return nullptr;
  dvb_transponder_holder *head = nullptr;
  if (context->root != nullptr) parse_transponders(context, context->root, &head);
  // The messages are on standard error already; a document that could not be read has no root,
  // and a list of elements none of which was usable is empty.
  message_list *messages = xmlp_finish(context);
  ML_free_message_list(messages);
  // The holders belong to the caller and are freed one at a time. NULL does not tell a failed read
  // from a list without usable transponders.
  return head;
}

dvb_transponder_holder *parse_dvb_transponder_xml_file(const char *filename) noexcept {
  if (filename == nullptr) return nullptr;
  return parse_dvb_transponder_xml(xmlp_start(filename, nullptr));
}

dvb_transponder_holder *parse_dvb_transponder_xml_string(const char *text) noexcept {
  if (text == nullptr) return nullptr;
  // The text is parsed from memory, and from here on the path is the same as for a file.
  return parse_dvb_transponder_xml(xmlp_start_parse_string(text, nullptr));
}

}  // extern "C"
