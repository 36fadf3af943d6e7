/* netaccess.h - the batch access file: a small per-user text file of access
 * records for the batch system.
 *
 * The file is $HOME/JobRelay.INFO (a '/' is put between HOME and the name when
 * HOME does not end in one). One record per line: a name (at most 10
 * characters), a user (at most 31) and optionally a secret (at most 31), written
 * as "%-.10s  %-.31s  %-.31s\n"; lines starting with '#', blank lines and lines
 * with fewer than two fields are skipped by the reader.
 *
 * A secret written with the encode flag is stored as the printable DES token of
 * encrypt.h (12 characters per 8 bytes) under a fixed key: the value of the
 * environment variable VX_ACCESS_KEY (a 32-bit integer, decimal or 0x and hex
 * digits) when it is set, else the library's compiled default. Such a token only
 * keeps casual readers from seeing the secret at a glance; it is no protection
 * (see encrypt.h). Files written under one key read back only under the same key.
 *
 * Files opened for writing are written to a new file beside the target, created
 * exclusively with mode 0600, which replaces the target (rename) when the stream
 * is closed with fclose; a stream whose writes failed leaves the old file as it
 * was. Such streams are not backed by a descriptor of their own (fileno gives -1).
 *
 * Memory comes from the allocator under the source name "netaccess". The record
 * buffers of UTL_NETACCESS_READ are process-wide: one thread at a time. */
#ifndef NETACCESS_H
#define NETACCESS_H

#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Opens path (null: the access file) with mode "r" (reading), "w", "w+", "a",
 * "a+" or "r+" (writing, as described above; "a", "a+" and "r+" start from the
 * file's present contents, "r+" requires the file to exist); a 'b' or 't' (text
 * mode) is accepted and changes nothing.
 * Null when path is null and HOME is not set or empty, for any other mode, or
 * when the file cannot be opened or created. */
VX_API FILE *UTL_NETACCESS_OPEN(const char *path, const char *mode);
/* Reads the next record: the length of its line, with *name, *user and *secret
 * pointing at process-wide buffers (valid until the next call; *secret null for
 * a record without one; the secret as stored, not decoded). -1 at the end of the
 * file or for a null stream. Null out pointers are skipped. */
VX_API int UTL_NETACCESS_READ(FILE *stream, char **name, char **user, char **secret);
/* Writes one record; secret may be null (an empty third field). With encode and
 * a secret, the secret's token is written. 1; 0 with an error entry of system
 * "UTL", facility "NETACCESS", routine "UTL_NETACCESS_WRITE": the warning
 * "DATA_OVFL" for an encoded secret over 16 bytes (its token would not fit the
 * field); the warning "ILLEGAL_VALUE" for a null stream, a null or empty name or
 * user, a name starting with '#', white space or control characters in a field
 * that is written as given (they would not read back as written), or when
 * VX_ACCESS_KEY holds no 32-bit integer; the fatal "FILE_WRITE_ERROR" when the
 * stream refuses the line; or the allocator's entry, traced by
 * "UTL_NETACCESS_WRITE". */
VX_API int UTL_NETACCESS_WRITE(FILE *stream, const char *name, const char *user, const char *secret,
                               int encode);
/* Looks up the first record of the access file whose name equals name, or other
 * when given, ignoring case: 1 with *user a new copy of its user and *secret a
 * new block with its decoded secret (null when the record has none); both freed
 * by the caller with UTL_DMEM_FREE. 1 with both null when there is no such
 * record, when HOME is not set or the file cannot be read. 0 (both null) when a
 * copy cannot be made (trace "UTL_NETACCESS_INFO") or VX_ACCESS_KEY holds no
 * 32-bit integer (UTL/NETACCESS/WARNING/"ILLEGAL_VALUE", routine
 * "UTL_NETACCESS_INFO"). */
VX_API int UTL_NETACCESS_INFO(const char *name, const char *other, char **user, char **secret);

VX_END_DECLS

#endif
