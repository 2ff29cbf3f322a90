// The fitted parameters as LAMMPS input lines in real units (kcal/mol,
// angstrom): pair_style and one pair_coeff per pair of atom types, the
// derived unlike pairs written out, since LAMMPS does not mix these styles.
// A pair of types that several entries take (two labels for the same pair,
// or labels whose joins collide) gets one sub-style of hybrid/overlay per
// entry, so that LAMMPS sums them as the fit does. A tabulated form comes
// with a table file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "geometry/distance.h"
#include "potentials/function.h"
#include "report/pair_entries.h"

namespace tarnel {

inline constexpr double kKjPerKcal = 4.184;

// The parameters of one pair of atom types (1-based): one entry per layer
// that has one, the rest without interaction.
struct LammpsPair {
  int ti, tj;
  std::vector<EntryParameters> entries;  // kJ/mol, angstrom
  std::vector<std::array<double, 3>> c;  // the style's coefficients
};

struct LammpsExport {
  const Form* form = nullptr;
  std::string style;  // the form's LAMMPS pair style
  std::vector<std::string>
      types;  // atom type names, LAMMPS type i = types[i-1]
  std::vector<LammpsPair> pairs;
  int layers = 1;  // sub-styles: the most entries a pair of types takes
  // Empty, or why the export cannot be read: a coefficient that is not
  // finite (exp6 with a large a overflows its prefactor).
  std::string refusal;
};

// The coefficients for `form`, with the atom types `types` (atom names).
// Throws Error for a form that no LAMMPS style has, and for a pair of
// names whose entries depend on which molecule holds which atom; a
// coefficient that is not finite sets `refusal`.
LammpsExport lammps_export(const Form& form, const PairEntries& entries,
                           const std::vector<std::string>& types);

struct LammpsFiles {
  std::string input;  // the input lines
  std::string table;  // the table file, for a tabulated form
  std::string data;   // a data file of one point, for the recipe
  std::string refusal;  // the export's, when it cannot be read
};

// LAMMPS real units give the Coulomb energy as 332.06371 q q / (eps r)
// kcal/mol; the fit's constant is kCoulombKjPerMol (kJ/mol angstrom).
inline constexpr double kLammpsRealCoulomb = 332.06371;
inline constexpr double kCoulombKjPerMol = 1389.3544921875;

// How the lines are written.
struct LammpsText {
  double cutoff = 12.0;  // angstrom
  bool ifcombrul = false;
  std::string table_name = {};  // the table file as pair_coeff names it
  // The Coulomb term of the atoms' charges, as the fit subtracted it: a
  // coul/cut sub-style and the dielectric that turns LAMMPS' constant into
  // the fit's.
  bool coulomb = false;
  // Its cutoff (angstrom), past the data's farthest pair however short
  // the pair term's is, as the fit has none; 0: the pair term's.
  double coulomb_cutoff = 0;
  // The nearest distance a table must hold (angstrom); 0: half the pair's r.
  double table_inner = 0;
  std::vector<std::string> notes = {};  // comment lines on the cutoff
};

// The dielectric constant LAMMPS needs for the fit's Coulomb constant.
double lammps_dielectric();

// The input lines, with a comment per pair giving the original values.
LammpsFiles lammps_text(const LammpsExport& e, const LammpsText& how);

// One data point as a LAMMPS data file for atom_style full: its atoms
// with the export's types (atom names without their blanks), molecule IDs
// 1 and 2, charges and positions, masses of 1 (LAMMPS needs some), in a
// box around them; `title` is its first line.
std::string lammps_data(const LammpsExport& e, const Atoms& atoms,
                        const std::string& title);

}  // namespace tarnel
