// Terminal and signal services for the console layer: descriptor reads and
// writes, waiting for a key, the window size, raw keyboard mode and its
// restoration. Kept here so the terminal families make no system call themselves.
#pragma once

#include <cstddef>

namespace vx::os {

// True when the descriptor is a terminal.
bool is_terminal(int fd);
// Writes all n bytes (continuing after partial writes and signals); false when
// the descriptor refuses them.
bool write_all(int fd, const void* data, size_t n);
// One read of at most n bytes: the count, 0 at end of input, -1 on an error or
// when a signal interrupted it.
long read_some(int fd, void* buffer, size_t n);

enum class ByteRead { kByte, kTimedOut, kEnd, kInterrupted };
// Waits up to timeout_ms milliseconds (negative: without limit) for one byte of
// input. kEnd at end of input or on a read error; kInterrupted when a signal
// arrived while waiting (whatever its handler's restart setting).
ByteRead read_byte(int fd, int timeout_ms, unsigned char* byte);

// Rows and columns of the terminal on fd; false when it reports none.
bool window_size(int fd, int* rows, int* columns);

// Raw keyboard mode of the terminal on fd: no line editing, no echo, the
// interrupt key still raises SIGINT, CR still arrives as LF, output processing
// kept. The first call saves the terminal's settings (and reports its erase and
// line-kill characters, 127 and 21 when the settings give none); from then on
// the saved settings are put back at exit and before the process ends by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT while those signals have their default
// disposition. False when fd is not a terminal or its settings cannot be read
// or set.
bool console_raw(int fd, int* erase, int* kill);
// Puts the saved settings back; a no-op unless raw mode is on.
void console_cooked();
// True while raw mode is on.
bool console_is_raw();

}  // namespace vx::os
