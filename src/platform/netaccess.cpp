// The batch access file.
//
// Layout (text, one record per line, LF line ends):
//
//   NAME␠␠USER␠␠SECRET\n      written with "%-.10s  %-.31s  %-.31s\n"
//   │      │      └ 0..31 characters; empty: no secret. Encoded secrets are
//   │      │        12 characters '0'..'o' per 8 bytes (DES token, fixed key)
//   │      └ 1..31 characters
//   └ 1..10 characters
//
//   # comment                  lines starting with '#' are skipped, as are blank
//                              lines and lines with fewer than two fields
//
// Fields are separated by any run of blanks or tabs when read.
#include "netaccess.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "encrypt.h"
#include "internal/token_key.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_posix.h"
#include "utl_scan.h"
#include "utl_str.h"

namespace {

constexpr const char* kSource = "netaccess";
constexpr const char* kFileName = "JobRelay.INFO";
constexpr size_t kNameMax = 10;
constexpr size_t kFieldMax = 31;
constexpr size_t kMaxEncodedSecret = 16;  // 24 token characters; 17 bytes would need 36

// UTL_NETACCESS_READ hands out pointers into these three buffers, so a record lasts only until the
// next read, and even a line skipped for want of a user overwrites the name.
char name_buffer[kNameMax + 1];
char user_buffer[kFieldMax + 1];
char secret_buffer[kFieldMax + 1];

// The reported function is fixed as UTL_NETACCESS_WRITE, so UTL_NETACCESS_INFO sets its errors
// directly under its own name.
void set_error(const char* severity, const char* code) {
  UTL_ERROR_SET("UTL", "NETACCESS", severity, code, "UTL_NETACCESS_WRITE");
}

// The result is a new block that the caller frees, or null when the allocation fails or the size
// exceeds the 32 bits the allocator takes.
char* concatenate(const char* a, const char* b, const char* c) {
  const size_t n = strlen(a) + strlen(b) + strlen(c) + 1;
  if (n > 0xFFFFFFFFu) return nullptr;
  auto* out = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n), kSource, __LINE__));
  if (out) {
    strcpy(out, a);
    strcat(out, b);
    strcat(out, c);
  }
  return out;
}

// $HOME/JobRelay.INFO, a new block; null when HOME is unset or empty.
char* access_file_path() {
  const char* home = getenv_mixed("HOME");
  if (home == nullptr || *home == 0) return nullptr;
  const char last = home[strlen(home) - 1];
  // A HOME of "/home/x" gets a slash before the file name, while "/home/x/" is used as it is.
  return concatenate(home, last == '/' || last == '\\' ? "" : "/", kFileName);
}

// ---------------------------------------------------------------- replacing writes

// A stream that writes a new file beside the target and renames it into place
// when it is closed.
struct Replacement {
  int fd;
  // Once set by a failed write this stays set, so later successful writes cannot bring an
  // incomplete file into place.
  bool failed;
  char* temp;
  char* target;
};

// Releases memory only; the descriptor and the temporary file must be dealt with before, while
// their names can still be read.
void free_replacement(Replacement* r) {
  UTL_DMEM_FREE(r->temp, kSource, __LINE__);
  UTL_DMEM_FREE(r->target, kSource, __LINE__);
  UTL_DMEM_FREE(r, kSource, __LINE__);
}

ssize_t replacement_read(void* cookie, char* buffer, size_t n) {
  auto* r = static_cast<Replacement*>(cookie);
  for (;;) {
    ssize_t got = read(r->fd, buffer, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Returns the bytes taken, 0 when the first write fails, and never a negative number, as
// fopencookie requires of a write hook. A short count makes stdio report the error.
ssize_t replacement_write(void* cookie, const char* data, size_t n) {
  auto* r = static_cast<Replacement*>(cookie);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(r->fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      r->failed = true;
      break;
    }
  }
  return static_cast<ssize_t>(done);
}

int replacement_seek(void* cookie, off64_t* offset, int whence) {
  auto* r = static_cast<Replacement*>(cookie);
  off_t at = lseek(r->fd, static_cast<off_t>(*offset), whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// Runs from fclose, which passes a failure on as EOF, so a writer learns only there whether the
// target was replaced. On failure the old target stays as it was.
int replacement_close(void* cookie) {
  auto* r = static_cast<Replacement*>(cookie);
  bool ok = !r->failed;
  // The data is flushed before the rename, so that after a crash the target's name does not lead
  // to contents that never reached the device.
  if (fsync(r->fd) != 0) ok = false;
  if (close(r->fd) != 0) ok = false;
  if (ok && rename(r->temp, r->target) != 0) ok = false;
  if (!ok) unlink(r->temp);
  free_replacement(r);
  return ok ? 0 : -1;
}

// Copies from the current offsets and leaves both descriptors at the end, so the caller must
// position the new file afterwards.
bool copy_contents(int from, int to) {
  char buffer[8192];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take less than was read: if 5000 of 8192 bytes go out, the next pass writes the
    // remaining 3192.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// kind: 'w' starts empty, 'a' and 'r' start from the present contents ('r'
// requires them); plus: also readable.
FILE* open_replacement(const char* path, char kind, bool plus) {
  int old = -1;
  if (kind != 'w') {
    old = open(path, O_RDONLY | O_CLOEXEC);
    // Appending may start without a file, but any other failure to open must stop here, or closing
    // the stream would replace unread contents with only the new records.
    if (old < 0 && (kind == 'r' || errno != ENOENT)) return nullptr;
  }
  auto* r = static_cast<Replacement*>(UTL_DMEM_ALLOC(sizeof(Replacement), kSource, __LINE__));
  // The temporary file shares the target's directory because rename cannot cross file systems.
  char* temp = concatenate(path, ".XXXXXX", "");
  char* target = UTL_DSTR_SAVE(path, kSource, __LINE__);
  if (r == nullptr || temp == nullptr || target == nullptr) {
    UTL_DMEM_FREE(r, kSource, __LINE__);
    UTL_DMEM_FREE(temp, kSource, __LINE__);
    UTL_DMEM_FREE(target, kSource, __LINE__);
    if (old >= 0) close(old);
    return nullptr;
  }
  *r = Replacement{-1, false, temp, target};
  // The six X's are overwritten in place, so r->temp then holds the real name that the close hook
  // renames or unlinks.
  r->fd = mkostemp(temp, O_CLOEXEC);  // created exclusively, mode 0600
  bool ok = r->fd >= 0;
  if (ok && old >= 0) ok = copy_contents(old, r->fd) && lseek(r->fd, 0, kind == 'a' ? SEEK_END : SEEK_SET) >= 0;
  if (old >= 0) close(old);
  // With "a+" the reader may seek, yet writes must still land at the end.
  if (ok && kind == 'a') ok = fcntl(r->fd, F_SETFL, O_APPEND) == 0;
  FILE* stream = nullptr;
  if (ok) {
    cookie_io_functions_t io = {replacement_read, replacement_write, replacement_seek, replacement_close};
    // Plain "r" never gets here, so 'r' means "r+". It can become "w+" because fopencookie opens
    // no file and truncates nothing; the copied contents stay.
    const char* cookie_mode = kind == 'a' ? (plus ? "a+" : "a") : (plus || kind == 'r' ? "w+" : "w");
    stream = fopencookie(r, cookie_mode, io);
  }
  // Without a stream the close hook never runs, so its cleanup is done here. With one, the stream
  // owns r.
  if (stream == nullptr) {
    if (r->fd >= 0) {
      close(r->fd);
      unlink(temp);
    }
    free_replacement(r);
  }
  return stream;
}

// True for a field that reads back as written: not empty, no white space or
// control characters.
bool plain_field(const char* text) {
  if (text == nullptr || *text == 0) return false;
  // Read as unsigned, bytes from 0x80 up pass, so UTF-8 names are accepted; as signed chars they
  // would be negative and fail the test.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p <= ' ' || *p == 0x7F) return false;
  return true;
}

// Counting the carriage return as blank keeps it out of the last field when a line ends in CR LF.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next field of *p cut to max characters into out; false when none is left.
bool next_field(const char** p, char* out, size_t max) {
  const char* s = *p;
  while (blank(*s)) ++s;
  if (*s == 0) return false;
  const char* start = s;
  while (*s && !blank(*s)) ++s;
  size_t n = static_cast<size_t>(s - start);
  // Only the copy is cut; *p still moves past the whole field. A name of 12 characters yields its
  // first 10, and the next call starts at the user. The buffer needs max + 1 bytes.
  if (n > max) n = max;
  memcpy(out, start, n);
  out[n] = 0;
  *p = s;
  return true;
}

}  // namespace

// Plain "r" reads the file itself. Other modes work on a temporary file, so the target changes
// only when fclose succeeds.
FILE* UTL_NETACCESS_OPEN(const char* path, const char* mode) {
  if (mode == nullptr) return nullptr;
  char kind = mode[0];
  bool plus = false;
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+')
      plus = true;
    else if (*m != 'b' && *m != 't')  // binary and text mode are the same here
      return nullptr;
  }
  if (kind != 'r' && kind != 'w' && kind != 'a') return nullptr;
  char* own = nullptr;
  if (path == nullptr) {
    own = access_file_path();
    if (own == nullptr) return nullptr;
    path = own;
  }
  FILE* stream = nullptr;
  if (kind == 'r' && !plus) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      stream = fdopen(fd, "r");
      if (stream == nullptr) close(fd);
    }
  } else {
    stream = open_replacement(path, kind, plus);
  }
  // Freed only now because path may point into it; open_replacement has saved its own copy.
  UTL_DMEM_FREE(own, kSource, __LINE__);
  return stream;
}

int UTL_NETACCESS_READ(FILE* stream, char** name, char** user, char** secret) {
  if (stream == nullptr) return -1;
  for (;;) {
    char* line = nullptr;
    const int length = UTL_SCAN_LINE(stream, nullptr, "#", &line);
    if (length < 0) return -1;
    const char* p = line;
    // The name is taken first, and the user only if there was one; a line lacking either is passed
    // over, not reported as an error.
    if (!next_field(&p, name_buffer, kNameMax) || !next_field(&p, user_buffer, kFieldMax)) continue;
    const bool has_secret = next_field(&p, secret_buffer, kFieldMax);
    if (name) *name = name_buffer;
    if (user) *user = user_buffer;
    if (secret) *secret = has_secret ? secret_buffer : nullptr;
    return length;
  }
}

int UTL_NETACCESS_WRITE(FILE* stream, const char* name, const char* user, const char* secret, int encode) {
  const bool encoding = encode && secret != nullptr;
  // A name starting with '#' would be read back as a comment, and blanks would split a field. A
  // secret to be encoded may hold them, since only its encoded form is written.
  if (stream == nullptr || !plain_field(name) || *name == '#' || !plain_field(user) ||
      (!encoding && secret != nullptr && *secret != 0 && !plain_field(secret))) {
    set_error("WARNING", "ILLEGAL_VALUE");
    return 0;
  }
  char* encoded = nullptr;
  const char* third = secret ? secret : "";
  if (encoding) {
    if (strlen(secret) > kMaxEncodedSecret) {
      set_error("WARNING", "DATA_OVFL");
      return 0;
    }
    int32_t key = 0;
    if (!vx::codec::default_token_key(&key)) {
      set_error("WARNING", "ILLEGAL_VALUE");
      return 0;
    }
    encoded = UTL_ENCRYPT_TOKEN_TO_BASE64(secret, key);
    if (encoded == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_NETACCESS_WRITE");
      return 0;
    }
    third = encoded;
  }
  // The precisions cut long fields without an error: a name of 12 characters is written as its
  // first 10. Success means the stream took the text, which may still be buffered.
  const int written = fprintf(stream, "%-.10s  %-.31s  %-.31s\n", name, user, third);
  UTL_DMEM_FREE(encoded, kSource, __LINE__);
  if (written < 0) {
    set_error("FATAL", "FILE_WRITE_ERROR");
    return 0;
  }
  return 1;
}

// Returns 1 also when there is no file or no matching record, with both results null; 0 means a
// matching record could not be copied or decoded. The caller frees the strings returned.
int UTL_NETACCESS_INFO(const char* name, const char* other, char** user, char** secret) {
  if (user) *user = nullptr;
  if (secret) *secret = nullptr;
  if (name == nullptr) return 1;
  FILE* stream = UTL_NETACCESS_OPEN(nullptr, "r");
  if (stream == nullptr) return 1;
  int result = 1;
  bool bad_key = false;
  char *record_name, *record_user, *record_secret;
  while (UTL_NETACCESS_READ(stream, &record_name, &record_user, &record_secret) >= 0) {
    // The first record in file order that matches either name wins, even if it matches other and a
    // later one matches name.
    if (strcasecmp(record_name, name) != 0 && (other == nullptr || strcasecmp(record_name, other) != 0)) continue;
    // Copied because the record lies in the static read buffers.
    char* user_copy = UTL_DSTR_SAVE(record_user, kSource, __LINE__);
    char* plain = nullptr;
    if (user_copy == nullptr) {
      // A failure ends the search at this record; later matches are not tried, and both results
      // stay null.
      result = 0;
    } else if (record_secret != nullptr) {
      int32_t key = 0;
      if (!vx::codec::default_token_key(&key)) {
        UTL_ERROR_SET("UTL", "NETACCESS", "WARNING", "ILLEGAL_VALUE", "UTL_NETACCESS_INFO");
        // The error just set already names this function, so the trace below is left out.
        bad_key = true;
        result = 0;
      } else if ((plain = UTL_ENCRYPT_BASE64_TO_TOKEN(record_secret, key)) == nullptr) {
        result = 0;
      }
    }
    if (result == 0) {
      if (!bad_key && UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("UTL_NETACCESS_INFO");
      UTL_DMEM_FREE(user_copy, kSource, __LINE__);
      break;
    }
    if (user)
      *user = user_copy;
    else
      UTL_DMEM_FREE(user_copy, kSource, __LINE__);
    if (secret)
      *secret = plain;
    else
      UTL_DMEM_FREE(plain, kSource, __LINE__);
    break;
  }
  fclose(stream);
  return result;
}
