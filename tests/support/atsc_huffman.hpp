// Test encoder of ATSC A/65 Annex C Huffman text for multiple string structures.
#pragma once

#include <string_view>

#include "tests/support/section_builder.hpp"

namespace chansweep::test {

// Codes 7-bit text (characters 0x01-0x7F) with the library's decode tree of compression_type
// (chansweep::atsc_huffman_tree): each character by
// its code in the tree of the character before it, or as ESC and an 8-bit literal where that
// tree has no code for it; then the end-of-string code (or ESC and a literal 0), padded with
// zero bits to a whole byte. Throws std::invalid_argument for other characters or types.
Bytes atsc_huffman_encode(std::string_view text, int compression_type);

// A compressed segment of text (mode 0xFF, as A/65 requires for compressed segments).
MssSegment mss_huffman(std::string_view text, int compression_type = 1);

}  // namespace chansweep::test
