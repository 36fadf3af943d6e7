/* utl_parseopt.h - the table-driven command-line option parser.
 *
 * A host describes its options in an array of option records and hands it, with
 * its argument vector, to UTL_PARSE_OPT (also exported as parseopt). Each option
 * given stores its value through the record's value pointer; numbers are range
 * checked and corrected, files checked for existence, unique prefixes of option
 * names accepted (an exact name wins over longer names it begins), further options
 * read from a file after "-@", and "-#" prints a help listing generated from the
 * table. Messages go to standard error, the listing to standard output; the error
 * stack is not used. Every message starts with the program's prefix: argument 0
 * followed by ":" (no blank), or "Syntax Error:" when argument 0 is 130 characters
 * or longer.
 *
 * Option record layout (x86-64; hosts fill tables of these, so it is fixed):
 *
 *   offset  size  field
 *        0     8  name            option name without "-"; "!..." ends the table;
 *                                 "^..." and "@..." are left out of the listing,
 *                                 "*..." ends the listing; for a heading the text
 *        8     4  type            UTL_OPT_INT ... UTL_OPT_HEADING (below)
 *       16     8  value           where the value is stored (see the types)
 *       24     8  help            help text, or null ("** No Help Available")
 *       32     8  reserved1       not used by the parser
 *       40     8  default_value   int, double, float, flag, switch, keyword index
 *       48     8  minimum         range check; minimum and maximum both 0: none
 *       56     8  maximum
 *       64     8  reserved2       not used by the parser
 *       72     8  default_text    string types: the default string; keyword types:
 *                                 the keyword list (null-terminated array of texts)
 *       80     4  has_exception   non-zero: `exception` is accepted out of range
 *       88     8  exception
 *       96    64  reserved3       not used by the parser
 *      160     4  seen            set to 1 when the option is given; a switch's state
 *   size 168
 *
 * Types and what the value pointer receives:
 *   0 int      next argument, int (range checked)      "-name int"
 *   1 double   next argument, double (range checked)   "-name double"
 *   2 string   next argument, char * to the argument itself (not a copy)
 *   3 flag     no argument; int 0 for "-name", 1 for "+name"; listed "[-+]name"
 *   4 switch   no argument; int 1 when value is not null (and seen = 1)
 *   5 float    next argument, float (range checked in double precision)
 *   6 oldfile  next argument, char *; the file must exist
 *   7 newfile  next argument, char *; the file must not exist
 *   9 value    next argument, a keyword compared exactly
 *  10 value    next argument, a keyword compared ignoring case
 *  11 heading  no argument; a heading line in the listing
 * Code 8 is not a type: such a record takes no argument and stores nothing. For the
 * keyword types with a keyword list in default_text, the index of the keyword
 * given is stored as an int; without one, value itself is the keyword list and is
 * changed to point at the matching entry (a char ** into the list).
 *
 * Range checks correct the value, with a message "<name> value out of range -
 * setting to <limit>": an int above the maximum (only when the maximum is above
 * the minimum, limits truncated) or below the minimum; a double or float above the
 * maximum, else below the minimum, whatever their order. A record with an
 * exception accepts exactly that value (for an int: the exception truncated).
 *
 * Options files ("-@ file"): the first logical line of the file (lines continued
 * with "\", "#" starting comments) is split at white space into at most 999 words
 * (the rest are dropped with a message), which are parsed as further arguments with
 * the same table; options files may name further options files, up to 16 deep. The
 * words are copied into one block (source "utl_parseopt") that the library keeps
 * for the rest of the process, since string options point into it. A file that
 * cannot be opened or read, or an empty line, adds nothing; the parse goes on
 * either way (a block that cannot be made leaves NO_MEMORY traced "UTL_PARSE_OPT").
 *
 * One parse at a time: the message prefix is kept in a process-wide buffer. */
#ifndef UTL_PARSEOPT_H
#define UTL_PARSEOPT_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

enum {
  UTL_OPT_INT = 0,
  UTL_OPT_DOUBLE = 1,
  UTL_OPT_STRING = 2,
  UTL_OPT_FLAG = 3,
  UTL_OPT_SWITCH = 4,
  UTL_OPT_FLOAT = 5,
  UTL_OPT_OLDFILE = 6,
  UTL_OPT_NEWFILE = 7,
  UTL_OPT_KEYWORD = 9,
  UTL_OPT_KEYWORD_NOCASE = 10,
  UTL_OPT_HEADING = 11
};

typedef struct UtlParseOpt {
  const char *name;
  uint32_t type;
  void *value;
  const char *help;
  void *reserved1;
  double default_value;
  double minimum;
  double maximum;
  void *reserved2;
  const void *default_text;
  int32_t has_exception;
  double exception;
  char reserved3[64];
  int32_t seen;
} UtlParseOpt;

/* Parses argv[1 .. argc-1] against the first count records of table. Returns the
 * index of the first argument that is not an option (one not starting with "-" or
 * "+", or "+name" for an option that is not a flag), argc when all are options, 1
 * when there are no arguments, and 0 after any error message or after printing the
 * help listing ("-#"). Values stored before an error stay stored. */
VX_API int UTL_PARSE_OPT(int argc, char **argv, int count, UtlParseOpt *table);
VX_API int parseopt(int argc, char **argv, int count, UtlParseOpt *table);

/* Stores every record's default (up to the record whose name starts with "!";
 * names starting with "^", "@" or "*" are skipped): int and flag the default
 * truncated, double and float the default, the string types default_text, a
 * switch the default truncated into seen, the keyword types the default truncated
 * when a keyword list is present. Returns the record after the "!" record. */
VX_API UtlParseOpt *UTL_PARSE_SET_DEFAULTS(UtlParseOpt *table);

VX_END_DECLS

#endif
