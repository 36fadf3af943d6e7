// vxbase - the library's services from the shell. Each subcommand is a thin layer
// over the public interface.
#include <cstdio>
#include <cstring>

#include "commands.hpp"
#include "vxbase.h"

namespace vx::tool {
namespace {

// main and "help COMMAND" match name exactly. run gets only the arguments after the command name,
// so its argv[0] is the first real argument, not a program name, and its return value becomes the
// exit status unless finish changes it.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* synopsis;
};

// Table order is the order in the usage text. main tests help, --help, -h, --version and -V before
// it looks here, so an entry with one of those names would never be dispatched. Continuation lines
// of a synopsis carry their own indentation, since print_usage indents only the first.
constexpr Command kCommands[] = {
    {"version", cmd_version, "version                 print the library version"},
    {"db", cmd_db, "db SUBCOMMAND FILE ...  disk-heap database: create info put write get find ls rm check unlock dump load shell"},
    {"hashgen", cmd_hashgen, "hashgen KEYWORDS [-o FILE] [-n BUCKETS] [-f NAME]\n"
                            "                          write a C lookup function for a keyword table"},
    {"token", cmd_token, "token encode TEXT | decode TOKEN [--key N]   printable DES tokens of texts"},
    {"uu", cmd_uu, "uu encode|decode [FILE|-]   uuencode-style text of bytes, one line"},
    {"rmsd", cmd_rmsd, "rmsd A.xyz B.xyz [--no-fit] [--mass]\n"
                      "                          superpose B onto A: rms deviation, rotation, translation"},
    {"mesh", cmd_mesh, "mesh sphere|hemisphere|cylinder [--level N] [--segments N] [--radius R] [--length L] -o FILE.obj\n"
                      "                          write a sphere, hemisphere or cylinder mesh as a Wavefront OBJ file"},
    {"draw", cmd_draw, "draw MOLECULE.xyz -o PICTURE.svg [--rotate X,Y,Z] [--size W,H]\n"
                      "                          draw a molecule as wire spheres and bonds in SVG"},
    {"fp", cmd_fp, "fp index|search ...     fingerprint similarity search (Tanimoto)"},
};

void print_usage(FILE* out) {
  fputs("usage: vxbase COMMAND [ARGS...]\n"
        "       vxbase --help | --version\n"
        "\n"
        "The libvxbase services from the shell.\n"
        "\n"
        "commands:\n",
        out);
  for (const Command& c : kCommands) fprintf(out, "  %s\n", c.synopsis);
  fputs("\n"
        "options:\n"
        "  -h, --help     print this help and exit\n"
        "  -V, --version  print the version and exit\n"
        "\n"
        "'vxbase COMMAND --help' describes a command. Exit status: 0 success,\n"
        "1 failure, 2 usage error.\n",
        out);
}

void print_version() {
  printf("vxbase %s\n", VXBASE_VERSION_STRING);
}

// What reaches the caller of a command that succeeded: its output (help and
// version texts too) counts only once standard output took all of it.
int finish(int status) {
  // The flush pushes out what is still buffered; ferror also catches a write that failed earlier,
  // which a final successful flush would not reveal.
  const bool written = fflush(stdout) == 0 && !ferror(stdout);
  // A command that already failed keeps its own status.
  if (status == 0 && !written) {
    fputs("vxbase: cannot write standard output\n", stderr);
    return 1;
  }
  return status;
}

}  // namespace

int usage_error(const char* message) {
  fprintf(stderr, "vxbase: %s\n", message);
  return 2;
}

int cmd_version(int argc, char** argv) {
  // Help counts only as the sole argument: "version --help x" falls through to the usage error.
  if (argc == 1 && (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h"))) {
    puts("usage: vxbase version\n\nPrints the library version.");
    return 0;
  }
  if (argc != 0) return usage_error("version takes no arguments");
  print_version();
  return 0;
}

}  // namespace vx::tool

int main(int argc, char** argv) {
  using vx::tool::finish;
  if (argc < 2) {
    vx::tool::print_usage(stdout);
    return finish(0);
  }
  if (!strcmp(argv[1], "help") || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    // "vxbase help COMMAND" is "vxbase COMMAND --help".
    if (argc == 3)
      for (const auto& c : vx::tool::kCommands)
        if (!strcmp(argv[2], c.name)) {
          // run takes char**, so the literal is copied into a writable array; the null entry ends
          // the list as in main's argv and is not counted in the 1.
          char help[] = "--help";
          char* args[] = {help, nullptr};
          return finish(c.run(1, args));
        }
    // With argc == 3 this is reached only when no table name matched. The precision of 100 keeps
    // the whole message within the buffer, at most 143 characters plus the terminator.
    if (argc > 2) {
      char message[160];
      snprintf(message, sizeof message, "%s: no command '%.100s' (try 'vxbase --help')", argv[1], argv[2]);
      return vx::tool::usage_error(argc == 3 ? message : "help takes at most one command");
    }
    vx::tool::print_usage(stdout);
    return finish(0);
  }
  if (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-V")) {
    if (argc > 2) return vx::tool::usage_error("--version takes no arguments");
    vx::tool::print_version();
    return finish(0);
  }
  // For "vxbase uu encode f", argc is 4 and run receives 2 arguments, "encode" and "f". With no
  // arguments, argv + 2 points at the terminating null pointer.
  for (const auto& c : vx::tool::kCommands)
    if (!strcmp(argv[1], c.name)) return finish(c.run(argc - 2, argv + 2));
  char message[160];
  // Only the wording differs; both cases exit with 2. An empty argument counts as a command.
  if (argv[1][0] == '-')
    snprintf(message, sizeof message, "unknown option '%.100s' (try 'vxbase --help')", argv[1]);
  else
    snprintf(message, sizeof message, "unknown command '%.100s' (try 'vxbase --help')", argv[1]);
  return vx::tool::usage_error(message);
}
