/* utl_file.h - file names, file and directory operations, and file search.
 *
 * File specs are paths with '/' as the only separator, cut into directory (with
 * its trailing '/'), name and extension (with its dot). Name operations are pure
 * string work except the working-directory and absolute-path ones. The file and
 * directory operations are error-reporting wrappers: on failure they return their
 * failure value and leave an entry with system "UTL" and facility "FILES" (the
 * routine and code are given below). The searches find files in lists of
 * directories, along ';'-separated search paths, in PATH, and list directories
 * through a basic regular expression filter (the System V dialect: . * [...] [^...]
 * ^ $ \( \) \1..\9 \{m,n\}).
 *
 * Unless noted, every returned string is a new block from the allocator (source
 * "utl_file") owned by the caller and released with UTL_DMEM_FREE; an allocation
 * failure adds the routine's trace and returns null or 0. Process-wide results
 * (search buffers, listings, mapped patterns) stay valid until the next call of
 * the same family operation. Nothing here may run in two threads at once. */
#ifndef UTL_FILE_H
#define UTL_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* ---- names and paths ---- */

/* Component code 3 the directory, 4 the name, 5 the extension; 1, 2, 6 give "".
 * Null for a null or empty spec (no entry) and, with the trace "UTL_FILE_PARSE",
 * for any other code. */
VX_API char *UTL_FILE_PARSE(const char *spec, unsigned int code);
/* Directory, name and extension each from spec when there, else from default_spec;
 * the directory from the working directory (followed by '/') when neither has
 * one. Trace "UTL_FILE_EXPAND". */
VX_API char *UTL_FILE_EXPAND(const char *spec, const char *default_spec);
/* spec expanded with the extension (dot optional) as default / as override. */
VX_API char *UTL_FILE_ADD_EXT(const char *spec, const char *extension);
VX_API char *UTL_FILE_REPLACE_EXT(const char *spec, const char *extension);
/* Directory followed by name; traces "UTL_FILE_BASENAME (30|40|50)". */
VX_API char *UTL_FILE_BASENAME(const char *spec);
/* directory (or the value of the environment variable it names) + '/' + name +
 * extension (dot added when missing); null arguments count as "". */
VX_API char *UTL_FILE_COMPOSE_SPEC(const char *directory, const char *name, const char *extension);
/* Expands a leading "$VAR" ("$A$B/x" too) or "var:" prefix; null without an entry
 * when the file spec has neither or a variable is undefined (a drive letter such as
 * "D:/x" names none and is left to the caller), null with the trace
 * "UTL_FILE_FEXPAND" when the expansion itself fails. An entry already pending is
 * left as it was and plays no part. */
VX_API char *UTL_FILE_FEXPAND(const char *spec);
/* The "var:rest" form alone: value(VAR upper-cased) + '/' + rest; failures trace
 * "UTL_FILE_FEXPAND_SPEC (10|30)". */
VX_API char *UTL_FILE_FEXPAND_SPEC(const char *spec);
/* 1 with a copy of spec in *out; 0 (null stored, trace "ROUTINE (10)") when the copy
 * fails. UTL_FILE_DIRFILE gives 0 for a null spec and leaves *out. */
VX_API int UTL_FILE_DIRFORM(const char *spec, char **out);
VX_API int UTL_FILE_DIRFILE(const char *spec, char **out);
/* dirspec (one trailing '/' removed) + '/' + name; null without entry for null args. */
VX_API char *UTL_FILE_ADD_DIR_TO_DIRSPEC(const char *dirspec, const char *directory);
VX_API char *UTL_FILE_ADD_FILE_TO_DIRSPEC(const char *dirspec, const char *file);
/* The last directory component without slashes ("" when there is none). */
VX_API char *UTL_FILE_GET_DIR_FROM_DIRSPEC(const char *dirspec);
/* The absolute working directory; DIRECTORY_ERROR (routine "UTL_FILE_GETCWD") when
 * the system gives none. */
VX_API char *UTL_FILE_GETCWD(void);
/* vxp_realpath of path; null without entry when that fails. */
VX_API char *UTL_FILE_GET_ABSOLUTE_PATH(const char *path);
/* 1 for a spec starting with '/' or with a drive letter and ':'; else 0. */
VX_API int UTL_FILE_IS_ABSOLUTE_PATH(const char *spec);
/* 1; *same = 1 when both are non-null and equal ignoring case, else 0. */
VX_API int UTL_FILE_ARE_SYNONYMS(const char *a, const char *b, int *same);
/* The environment's own value (not a copy), or null. */
VX_API char *UTL_FILE_GETENV(const char *name);

/* ---- streams and descriptors ---- */

/* Opens the expanded spec; a mode starting with 'r' needs the file to exist.
 * Null with FILE_OPEN_ERROR (routine "UTL_FILE_FOPEN", message "File: SPEC"). */
VX_API FILE *UTL_FILE_FOPEN(const char *spec, const char *mode);
/* 1 when all count items moved; else 0 with END_OF_FILE (routine "UTL_FILE_READ"),
 * FILE_READ_ERROR or FILE_WRITE_ERROR. */
VX_API int UTL_FILE_FREAD(void *buffer, size_t size, size_t count, FILE *stream);
VX_API int UTL_FILE_FWRITE(const void *buffer, size_t size, size_t count, FILE *stream);
/* 1, or 0 with FILE_SEEK_ERROR. */
VX_API int UTL_FILE_FSEEK(FILE *stream, int32_t offset, int origin);
/* The position; negative with FILE_SEEK_ERROR. */
VX_API long UTL_FILE_FTELL(FILE *stream);
/* 1, or 0 with FILE_CLOSE_ERROR. */
VX_API int UTL_FILE_FCLOSE(FILE *stream);
/* A readable file opened for reading, or null with FILE_OPEN_ERROR. */
VX_API FILE *UTL_FILE_OPEN_FORTRAN(const char *path);
/* Descriptor, or -1 with FILE_OPEN_ERROR; mode 0 passes no permission mode (a
 * file it creates gets 0666 less the umask). */
VX_API int UTL_FILE_OPEN(const char *path, int flags, int mode);
/* 0, or -1 with FILE_CLOSE_ERROR. */
VX_API int UTL_FILE_CLOSE(int descriptor);

/* ---- files and directories ---- */

/* Renames, replacing an existing file at new_path in one step (a rename that fails
 * never costs the old target); 0 with FILE_RENAME_ERROR (and the texts on
 * stdout/stderr) on failure, the source left in place. A directory at new_path,
 * empty or not, is not deleted: "Error deleting" and failure. */
VX_API int UTL_FILE_RENAME(const char *old_path, const char *new_path);
/* 1 when the file was removed, else 0 (no entry). */
VX_API int UTL_FILE_DELETE(const char *path);
/* Copies every byte of source to target (both expanded as by UTL_FILE_FOPEN). */
VX_API int UTL_FILE_COPY(const char *source, const char *target);
/* Size in bytes; 0 with NONEXI_FILE (routine "UTL_FILE_GET_SIZE") when the file
 * cannot be examined. */
VX_API long UTL_FILE_GET_SIZE(const char *path);
/* 1 when the size is 0 and no error is pending afterwards. */
VX_API int UTL_FILE_IS_EMPTY(const char *path);
/* Modification time in seconds since 1970; 0xFFFFFFFF when it cannot be had. */
VX_API uint32_t UTL_FILE_MODDATE(const char *path);
VX_API int UTL_FILE_IS_FILE(const char *path);
/* 16 for a directory, else 0. */
VX_API int UTL_FILE_ISDIR(const char *path);
VX_API int UTL_FILE_IS_DIR(const char *path);
/* 1, or 0 with MKDIR_ERROR / RMDIR_ERROR / FILE_RENAME_ERROR. */
VX_API int UTL_FILE_MKDIR(const char *path);
VX_API int UTL_FILE_RMDIR(const char *path);
/* Removes a directory with everything below it; symbolic links are removed, never
 * followed. */
VX_API int UTL_FILE_RMDIR_R(const char *path);
VX_API int UTL_FILE_RENAME_DIR(const char *old_path, const char *new_path);
/* Replaces target with a copy of the source tree (regular files and directories);
 * 0 with the trace "UTL_FILE_COPY_DIR" on any failure, what was copied staying. */
VX_API int UTL_FILE_COPY_DIR(const char *source, const char *target);
/* 1 when path (or path.tdb) is a directory holding "dictnary" or "dictnary.dat". */
VX_API int UTL_FILE_IS_DATABASE(const char *path);

/* ---- temporary names ---- */

/* A name that names no file, with the parts spec lacks taken from a fresh temporary
 * name in $VX_TMPDIR (or the system's directory). */
VX_API char *UTL_FILE_TEMP_NAME(const char *spec);
VX_API char *UTL_FILE_UNIQUE_NAME(const char *spec);
/* tempnam_mixed(directory or $VX_TMPDIR, prefix or "tmp"): a C-heap block, release
 * with free. */
VX_API char *UTL_FILE_TEMP_FILE_NAME(const char *directory, const char *prefix);
/* A new temporary file, created exclusively with mode 0600, open for update; null
 * (with a message on stderr) on failure. The file stays after closing. */
VX_API FILE *UTL_FILE_TEMPFILE(const char *directory, const char *prefix);

/* ---- search ---- */

/* Tries name, name.ext (when name has no dot) and name.ext in each directory of the
 * null-terminated list (an environment variable's value when one of that name is
 * set; "" is the current directory). A new string, or 0 with NONEXI_FILE (routine
 * "UTL_FILE_FIND"); UTL_FIND_FILE makes no entry. */
VX_API char *UTL_FILE_FIND(const char *name, const char *extension, ...);
VX_API char *UTL_FIND_FILE(const char *name, const char *extension, ...);
/* The first readable entry/file of the ';'-separated path, in a process-wide
 * 1024-byte buffer; 0 when none. */
VX_API char *UTL_FILE_PATH_SEARCH(const char *file, const char *path);
/* 1 when command (or command.exe, command.bat) is in a PATH directory, with a copy
 * of the directory in *directory when given. */
VX_API int UTL_FILE_IS_CMD_IN_PATH(const char *command, char **directory);
/* Lists directory (null: ".") through filter (null: ".*"; "": the previous one),
 * without "." and "..". The array and names belong to the library and stay valid
 * until the next listing. 0 (count 0, array null) on failure. */
VX_API int UTL_FILE_DIRECTORY(const char *directory, const char *filter, int *count, char ***names);
VX_API char **UTL_FILE_FIND_FILES(const char *directory, const char *filter, int *count);
/* New null-terminated array of new strings (free each and the array): the names
 * with the extension, cut at their last dot (kept when keep_extensions is set). */
VX_API char **UTL_FILE_MATCH_ARRAY(const char *directory, const char *extension, int *count);
VX_API char **UTL_FILE_MATCH_EXT_ARRAY(const char *directory, const char *extension, int *count,
                                       int keep_extensions);
/* Lists the file spec's directory through its shell-style name and extension pattern. */
VX_API int UTL_FILE_DIRECTORY_FROM_SCRATCH(const char *spec, int *count, char ***names);
/* The shell-style pattern as an anchored expression in a process-wide 128-byte
 * buffer; 0 (with "Rexp buffer overflow (max size is 128).\n" on stderr) when it
 * needs more than 127 characters. */
VX_API char *UTL_FILE_MAP_FILEPAT_TO_REGEXP(const char *pattern, const char *text, int fold);

/* ---- table search paths ---- */

/* The first readable of $VX_3DB_TABLES/name, a hit of name along $VX_FILE_PATH
 * (read once and kept), $VX_3DB/tables/name, $VX_ROOT/tables/name and
 * $VIRNOX_HOME/tables/name (unset or empty variables skipped), in a process-wide
 * 2048-byte buffer (the path-search buffer for the VX_FILE_PATH hit); null when
 * none is readable. No error entry. */
VX_API char *UTL_TABLES_FILESPEC(const char *name);
/* UTL_FILE_PATH_SEARCH of name along $VX_FILE_PATH; 0 for a null name or an unset
 * variable. */
VX_API char *UTL_TABLES_PATH_SEARCH(const char *name);
/* Appends the running program's directory d to PATH (":d:"), and sets VX_3DB to d
 * and VX_3DB_TABLES to d/tables when they are unset; 1. Writes "SetEnv failed" to
 * stderr when PATH cannot be set. */
VX_API int UTL_TABLES_INIT_ENV(void);

VX_END_DECLS

#endif
