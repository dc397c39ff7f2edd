// Internal part of the XML documents: the nesting check made before parsing.
#pragma once

namespace chansweep {

// How deep TinyXML's parser nests elements on the text (the depth of its recursion).
int xml_nesting_depth(const char *text);

}  // namespace chansweep
