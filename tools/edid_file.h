// An EDID file as monitor collections ship it: the raw bytes, or the bytes
// written out as hex text.
#pragma once

#include <cstdint>
#include <vector>

// The EDID's bytes. A file holding only printable text and blanks is hex
// text (a raw EDID never is: its header starts with a zero byte): hex digits
// in pairs, with blanks, commas or line ends between them, a "0x" before a
// byte allowed; a line ending in ':' is a heading and a word ending in ':'
// at a line's start an offset, both skipped; a line of dashes after the
// bytes ends them (edid-decode's dump goes on with its decoding there).
// False, with "velmor-sim: TOOL: PATH: reason" on stderr, when the file cannot be read,
// is empty or is text that is not such hex.
bool read_edid_file(const char* tool, const char* path, std::vector<uint8_t>* out);
