// XYZ coordinate files and a small element table, for the subcommands that
// read molecules.
//
// An XYZ file: the first line holds the atom count, the second a comment, then
// one line per atom, "ELEMENT x y z" separated by blanks or tabs (further fields
// on an atom line are ignored, as extended XYZ writers add them). Blank lines
// may follow the atoms; anything else there is an error, so a file of several
// frames is not silently cut to its first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::tool {

struct Element {
  const char* symbol;      // "C", "Cl"
  int number;              // atomic number
  double mass;             // standard atomic weight, u
  double covalent_radius;  // single-bond covalent radius, Angstrom (Cordero et al. 2008)
  double display_radius;   // radius to draw the atom with, Angstrom: the van der Waals
                           // radius (Bondi 1964, Mantina et al. 2009), 2.0 where none is tabulated
};

// The entry for an element symbol, matched ignoring case ("CL" is chlorine);
// null when the symbol is not in the table.
const Element* find_element(std::string_view symbol);

struct XyzAtom {
  std::string element;  // the symbol as written in the file
  double x, y, z;
};

struct XyzFile {
  std::string comment;
  std::vector<XyzAtom> atoms;
};

// Reads the XYZ file at path into *out. On failure returns false and sets
// *error to one line without a trailing newline: "PATH:LINE: what is wrong" for
// a malformed file, "PATH: reason" when it cannot be read.
bool read_xyz(const char* path, XyzFile* out, std::string* error);

}  // namespace vx::tool
