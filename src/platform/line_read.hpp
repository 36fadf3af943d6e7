// Reading one piece of a text line from a C stream, with its true length.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vx::os {

// Reads characters from stream into destination up to and including the next
// newline, or until `limit` characters are stored, or until end of file or a read
// error, and terminates them. Returns the number stored (NUL bytes of the input
// are kept and counted); 0 with feof or ferror set when nothing could be read.
// Like fgets, but the caller needs no strlen and sees embedded NULs.
size_t read_line_piece(FILE* stream, char* destination, size_t limit);

}  // namespace vx::os
