// Internal part of the XML documents: the checks made before parsing.
#pragma once

#include <cstddef>

namespace chansweep {

// The largest XML text a document is parsed from: the document keeps a few copies of it, and
// a larger one could never be parsed within the document's memory bound.
inline constexpr size_t kXmlTextLimit = size_t{12} << 20;

// How deep TinyXML's parser nests elements on the text (the depth of its recursion).
int xml_nesting_depth(const char *text);

}  // namespace chansweep
