// The ATSC A/65 Annex C Huffman decode trees (Tables C.5 and C.7), compiled into the library.
#pragma once

#include <cstdint>
#include <span>

namespace chansweep {

// The decode tree of compression_type 1 (Table C.5, titles, 1940 bytes) or 2 (Table C.7,
// descriptions, 1782 bytes); empty for every other type. Layout: 128 big-endian 16-bit byte
// offsets, one per previous character, then the trees; a node is two branch bytes (bit 0, bit 1),
// a branch with bit 7 set is a leaf holding a 7-bit character, otherwise the index of the next
// node of the same tree (node n at tree offset + 2n). Leaf 0 ends a string, leaf 27 (ESC)
// announces an 8-bit literal. The data lives as long as the process.
std::span<const uint8_t> atsc_huffman_tree(int compression_type);

}  // namespace chansweep
