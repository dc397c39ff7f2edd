// Extended M3U for players: "#EXTINF:-1" with tvg-id, tvg-name, tvg-chno and group-title, then the
// service's channel URL.
#include <string>

#include "export/text.hpp"
#include "export/writers.hpp"

namespace chansweep_export {
namespace {

// M3U has no escapes: a value stays on its line, and a '"' inside an attribute becomes '\''.
std::string attribute(const std::string &text) {
  std::string out = one_line(valid_utf8(text, "?"));
  for (char &c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

}  // namespace

Output write_m3u(const dvb_result_list &list) {
  Output output;
  output.text = "#EXTM3U\n";
  for_each_service(list, [&](const dvb_result_transponder &t, const dvb_result_service &s) {
    if (s.url == nullptr) {
      output.left_out.push_back(s.name + std::string(t.tuning_known ? ": no channel URL (a satellite recording does "
                                                                      "not tell its LNB)"
                                                                    : ": no channel URL (the recording's NIT gives "
                                                                      "no tuning for its stream)"));
      return;
    }
    std::string entry = "#EXTINF:-1 tvg-id=\"" + channel_id(s.original_network_id, s.transport_stream_id, s.service_id) +
                        "\" tvg-name=\"" + attribute(s.name) + "\"";
    const std::string number = channel_number(s);
    if (!number.empty()) entry += " tvg-chno=\"" + number + "\"";
    if (s.provider != nullptr) entry += " group-title=\"" + attribute(s.provider) + "\"";
    entry += "," + one_line(valid_utf8(s.name, "?")) + "\n" + one_line(s.url) + "\n";
    output.text += entry;
    output.entries++;
  });
  if (output.entries == 0 && !output.left_out.empty()) {
    output.refused = true;
    output.refusal = "M3U needs the channel URLs of the services, and the scan has no tuning for them";
  }
  return output;
}

}  // namespace chansweep_export
