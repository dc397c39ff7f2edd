// The EPG in XMLTV, valid against the XMLTV DTD: channels with their display names, programmes
// with XMLTV times, titles and descriptions in their ISO 639 language, and ETSI EN 300 468 genres.
#include <set>
#include <string>

#include "export/text.hpp"
#include "export/writers.hpp"

namespace chansweep_export {
namespace {

// Builds the XMLTV document as one string, in two passes over the same list: first every channel,
// then the programmes, because the DTD wants all channels ahead of the programmes. Services of the
// scan come before the EPG-only ones in both passes. Channels and programmes are tied together by
// the id from channel_id, which also serves to drop duplicates. Broadcast text is made valid UTF-8
// before it is escaped.
std::string clean(const char *text) { return valid_utf8(text, "?"); }

void channel(std::string &out, const std::string &id, const std::string &name, const std::string &number) {
  out += "  <channel id=\"" + xml_text(id, false) + "\">\n";
  out += "    <display-name>" + xml_text(one_line(clean(name.c_str())), false) + "</display-name>\n";
  if (!number.empty()) out += "    <display-name>" + xml_text(number, false) + "</display-name>\n";
  out += "  </channel>\n";
}

// The result starts with a space so that it can follow the element name directly; with no valid
// code it is empty and the attribute disappears.
std::string lang_attribute(const char *language) {
  const std::string code = language_code(language);
  return code.empty() ? "" : " lang=\"" + code + "\"";
}

int programmes(std::string &out, const std::string &id, const dvb_result_event *events) {
  int count = 0;
  for (const dvb_result_event *e = events; e != nullptr; e = e->next, count++) {
    const std::string lang = lang_attribute(e->language);
    out += "  <programme start=\"" + xmltv_time(e->start) + "\" stop=\"" + xmltv_time(e->end) + "\" channel=\"" +
           xml_text(id, false) + "\">\n";
    std::string title = one_line(clean(e->title));
    // one_line has turned every control character into a space, so looking for spaces alone is
    // enough to find a blank title.
    if (title.find_first_not_of(' ') == std::string::npos) title = "?";
    out += "    <title" + lang + ">" + xml_text(title, false) + "</title>\n";
    if (e->description != nullptr) {
      // one_line is not applied here, so the line breaks of a description survive; a blank
      // description gets no element.
      const std::string description = valid_utf8(e->description, "?");
      if (description.find_first_not_of(" \t\n") != std::string::npos) {
        out += "    <desc" + lang + ">" + xml_text(description, true) + "</desc>\n";
      }
    }
    // The language is fixed because the names come from the English table, not from the event.
    // Escaping is needed for the apostrophe in "Children's".
    if (const char *genre = content_genre(e->content)) out += "    <category lang=\"en\">" + xml_text(genre, false) + "</category>\n";
    out += "  </programme>\n";
  }
  return count;
}

}  // namespace

Output write_xmltv(const dvb_result_list &list) {
  Output output;
  // A reference, so everything the lambdas append lands in the returned output.
  std::string &out = output.text;
  out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<tv generator-info-name=\"chansweep-export\">\n";
  // A service found twice (on two transponders of a range) is one channel.
  std::set<std::string> ids;
  for_each_service(list, [&](const dvb_result_transponder &, const dvb_result_service &s) {
    const std::string id = channel_id(s.original_network_id, s.transport_stream_id, s.service_id);
    // insert reports true only for a new id, so the first service found supplies the name and
    // number.
    if (ids.insert(id).second) channel(out, id, s.name, channel_number(s));
  });
  for (const dvb_result_epg_channel *u = list.unlisted; u != nullptr; u = u->next) {
    const std::string id = channel_id(u->original_network_id, u->transport_stream_id, u->service_id);
    // These channels carry no name, so one is made from the service id, such as "service 10301".
    if (ids.insert(id).second) channel(out, id, "service " + std::to_string(u->service_id), "");
  }
  // Counts channels, not programmes.
  output.entries = static_cast<int>(ids.size());
  // A second set is needed: ids is already full, so testing against it would suppress every
  // programme.
  std::set<std::string> written;
  for_each_service(list, [&](const dvb_result_transponder &, const dvb_result_service &s) {
    const std::string id = channel_id(s.original_network_id, s.transport_stream_id, s.service_id);
    // Only the events of the first service with an id are written, matching the channel written
    // above.
    if (written.insert(id).second) programmes(out, id, s.events);
  });
  for (const dvb_result_epg_channel *u = list.unlisted; u != nullptr; u = u->next) {
    const std::string id = channel_id(u->original_network_id, u->transport_stream_id, u->service_id);
    if (written.insert(id).second) programmes(out, id, u->events);
  }
  out += "</tv>\n";
  return output;
}

}  // namespace chansweep_export
