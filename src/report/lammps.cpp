/*
 * Turns fitted pair parameters into text LAMMPS reads. lammps_export gathers the entries and
 * coefficients of each unordered pair of atom types; lammps_text writes the input lines and table
 * file from that result, and lammps_data writes one geometry with the same type numbering. A form
 * without a LAMMPS style, or a pair that depends on molecule order, throws, while a value or name
 * that cannot be written becomes a refusal string and leaves the input and table texts empty.
 * Tabulated forms are sized before their sections are written, because the style line gives one
 * point count for all of them.
 */
#include "report/lammps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/freeformat.h"
#include "core/number_format.h"
#include "core/utf8_text.h"
#include "report/lammps_table.h"

namespace tarnel {

namespace {

// A word of a LAMMPS input line, as LAMMPS reads it back: as it stands
// when no character of it means something to LAMMPS ('#' a comment, '$' a
// variable, quotes, '&' a continued line, blanks), else in the first of
// "...", '...' and """...""" that it does not contain; empty when it
// cannot be written (control characters, bytes outside ASCII, which LAMMPS
// may rewrite, or all three quotes).
std::string lammps_word(const std::string& s) {
  // An empty name is not plain: it skips the loop and comes back as a pair of double quotes, so an
  // empty return means only that the name cannot be written.
  bool plain = !s.empty();
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return "";
    if (std::string_view(" #$&'\"").find(c) != std::string_view::npos) {
      // The scan goes on after a special character, because a later byte may still rule the whole
      // word out.
      plain = false;
    }
  }
  if (plain) return s;
  // The kind of quote absent from the word encloses it: it's goes out in double quotes, a"b in
  // single quotes.
  if (s.find('"') == std::string::npos) return '"' + s + '"';
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  // Only words holding both kinds of quote get here, so back() has a character to read. A final
  // double quote would merge with the closing three and end the word one character early.
  if (s.find("\"\"\"") == std::string::npos && s.back() != '"') {
    return "\"\"\"" + s + "\"\"\"";
  }
  return "";
}

// Comment lines as LAMMPS reads them: names in them made printable UTF-8,
// and a line ending in '&', which LAMMPS would join to the next line (a
// command), closed by a '#'.
std::string closed_comments(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(start, nl - start);
    out += line;
    // Trailing blanks are skipped, so an '&' followed by spaces is caught too. A comment ending in
    // the atom name C& goes out ending in "C& #"; command lines pass unchanged.
    const std::size_t last = line.find_last_not_of(" \t");
    if (line.starts_with("#") && last != std::string::npos &&
        line[last] == '&') {
      out += " #";
    }
    // A last line without a newline stays without one; start then lies past the end and the loop
    // stops.
    if (nl < text.size()) out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

// The result keeps a pointer to `form`, not a copy, so the form must outlive the export:
// lammps_text reads its style again through e.form.
LammpsExport lammps_export(const Form& form, const PairEntries& entries,
                           const std::vector<std::string>& types) {
  const LammpsStyle& style = form.lammps;
  if (style.style.empty()) {
    throw Error("cannot export the " + std::string(form.name) +
                " form for LAMMPS: " + std::string(style.refusal));
  }
  LammpsExport e;
  e.form = &form;
  e.style = style.style;
  e.types = types;
  e.layers = 1;
  const int n = static_cast<int>(types.size());
  // Walks the upper triangle with the diagonal, so ti <= tj holds in each LammpsPair. Three types
  // give six pairs: 1-1, 1-2, 1-3, 2-2, 2-3, 3-3.
  for (int ti = 1; ti <= n; ++ti) {
    for (int tj = ti; tj <= n; ++tj) {
      const std::string& a = types[static_cast<std::size_t>(ti - 1)];
      const std::string& b = types[static_cast<std::size_t>(tj - 1)];
      // One pair_coeff serves both placements of the two names, so it is valid only if both look
      // up the same entries.
      if (!same_both_ways(entries, a, b)) {
        throw Error("cannot export for LAMMPS: an atom named '" + a +
                    "' in the first molecule and one named '" + b +
                    "' in the second take other parameter entries than the "
                    "other way round (the labels' joins collide); LAMMPS pair "
                    "styles cannot tell the molecules apart, the OpenMM "
                    "export can");
      }
      LammpsPair p{ti, tj, entries.of(a, b), {}};
      // c stays parallel to entries, index for index. A style without a conversion gets zeros as
      // placeholders, which lammps_text does not print when it writes tables. Only d changes units
      // on the way in: 0.4184 kJ/mol becomes 0.1 kcal/mol.
      for (const EntryParameters& q : p.entries) {
        p.c.push_back(style.convert ? style.convert(q.d / kKjPerKcal, q.r, q.a)
                                    : std::array<double, 3>{0, 0, 0});
      }
      for (const std::array<double, 3>& c : p.c) {
        // Only the coefficients the style takes are tested, not all three slots. The first bad one
        // sets the refusal, which ends further testing while the pairs are still collected.
        for (int k = 0; k < style.coefficients && e.refusal.empty(); ++k) {
          const double v = c[static_cast<std::size_t>(k)];
          if (std::isfinite(v)) continue;
          e.refusal = "the LAMMPS coefficient " + std::to_string(k + 1) +
                      " of the " + a + "-" + b + " pair is " +
                      format_number17(v) + ", which LAMMPS cannot read";
        }
      }
      // Starts from 1, so an export in which no pair has an entry still names one sub-style.
      e.layers = std::max(e.layers, static_cast<int>(p.entries.size()));
      e.pairs.push_back(std::move(p));
    }
  }
  return e;
}

// 1389.3544921875 / 4.184 is about 332.063693, so the result is about 1.00000005. LAMMPS divides
// its Coulomb energy by the dielectric, which leaves the fit's constant.
double lammps_dielectric() {
  return kLammpsRealCoulomb / (kCoulombKjPerMol / kKjPerKcal);
}

LammpsFiles lammps_text(const LammpsExport& e, const LammpsText& how) {
  const LammpsStyle& style = e.form->lammps;
  // A slope function marks a tabulated form: it supplies the forces of the table and the end
  // slopes of its spline.
  const bool table = style.slope != nullptr;
  const double cutoff = how.cutoff;
  const std::string cut = format_number17(cutoff);
  LammpsFiles files;
  if (!e.refusal.empty()) {
    files.refusal = e.refusal;
    return files;
  }
  const std::string table_word = table ? lammps_word(how.table_name) : "";
  if (table && table_word.empty()) {
    files.refusal = "the table file name '" + utf8_printable(how.table_name) +
                    "' has characters a LAMMPS input line cannot hold";
    return files;
  }
  // The tables first: they fix the number of points of the table style.
  struct Section {
    // Indices into e.pairs and that pair's entries; s is filled in the second pass, once the
    // shared point count is known.
    std::size_t pair, layer;
    TableSection s;
  };
  std::vector<Section> sections;
  int points = 0;
  if (table) {
    // First pass: finds the points each entry needs and keeps the largest. With needs of 300 and
    // 450, both sections are later written with 450.
    for (std::size_t p = 0; p < e.pairs.size(); ++p) {
      const LammpsPair& pair = e.pairs[p];
      for (std::size_t k = 0; k < pair.entries.size(); ++k) {
        const EntryParameters& q = pair.entries[k];
        // Without a given nearest distance the table starts at half the pair's r, so r = 3.4
        // starts it at 1.7. The second pass repeats this choice, so that the range written is the
        // range measured.
        const double inner = how.table_inner > 0 ? how.table_inner : 0.5 * q.r;
        const int n =
            table_points(*e.form, q.d / kKjPerKcal, q.r, q.a, inner, cutoff);
        if (n == 0) {
          files.refusal = "the " + utf8_printable(e.types[pair.ti - 1]) + "-" +
                          utf8_printable(e.types[pair.tj - 1]) +
                          " pair's energy is not finite between " +
                          format_number17(inner) + " and " + cut +
                          " angstrom, which a LAMMPS table cannot hold";
          return files;
        }
        points = std::max(points, n);
        sections.push_back({p, k, {}});
      }
    }
    // Matters when no pair has an entry: points would still be 0, and the style line needs a
    // usable count.
    points = std::max(points, 2);
    for (Section& sec : sections) {
      const LammpsPair& pair = e.pairs[sec.pair];
      const EntryParameters& q = pair.entries[sec.layer];
      // Pair and layer numbers make the keyword unique: the second entry of types 1 and 2 is
      // PAIR_1_2_2. The pair_coeff line finds its section by this word.
      const std::string key = "PAIR_" + std::to_string(pair.ti) + "_" +
                              std::to_string(pair.tj) + "_" +
                              std::to_string(sec.layer + 1);
      sec.s = table_section(*e.form, key, q.d / kKjPerKcal, q.r, q.a,
                            how.table_inner > 0 ? how.table_inner : 0.5 * q.r,
                            cutoff, points);
    }
  }
  // A table sub-style states its point count here and its cutoff on each pair_coeff; other styles
  // take the cutoff here.
  const std::string sub =
      table ? "table spline " + std::to_string(points) : e.style + " " + cut;
  // A plain pair_style will do only for a single layer without the Coulomb term; otherwise overlay
  // is needed to add the sub-styles up.
  const bool hybrid = e.layers > 1 || how.coulomb;
  // Names go only into comments.
  std::vector<std::string> types;
  for (const std::string& t : e.types) types.push_back(utf8_printable(t));
  std::string& out = files.input;
  out = "# " + std::string(e.form->name) + " parameters from tarnel (" +
        (how.ifcombrul ? "combination-rule mode, unlike pairs derived"
                       : "pair mode") +
        ")" + (how.coulomb ? ", with the Coulomb term of the charges" : "") +
        "\n# LAMMPS real units: kcal/mol and angstrom (1 kcal/mol "
        "= 4.184 kJ/mol). Before these lines:\n"
        "#   units real\n"
        "#   atom_style full    (molecule IDs and charges)\n"
        "#   read_data FILE     (with a Masses section: LAMMPS needs masses)\n"
        "# cutoff " +
        cut + " angstrom\n";
  for (const std::string& note : how.notes) out += "# " + note + "\n";
  out +=
      "# The fit counts only pairs between the two molecules: give each\n"
      "# molecule its own molecule ID and exclude the pairs within one:\n"
      "#   neigh_modify exclude molecule/intra all\n"
      "# atom types:";
  for (std::size_t i = 0; i < types.size(); ++i) {
    out += " " + std::to_string(i + 1) + " " + types[i];
  }
  out += "\n";
  for (std::size_t i = 0; i < types.size(); ++i) {
    out += "#   type " + std::to_string(i + 1) + " is atom name " + types[i] +
           "\n";
  }
  if (table) {
    out += "# tabulated in " + table_word + ": " + std::to_string(points) +
           " points equally spaced in x^2 (as few as a largest relative\n"
           "# error of 1e-6 allows), read with as many points, so LAMMPS\n"
           "# splines exactly these values\n";
  }
  if (e.layers > 1) {
    out += "# some pairs of types take " + std::to_string(e.layers) +
           " parameter entries, which the fit sums: one sub-style per entry\n";
  }
  if (hybrid) {
    out += "pair_style hybrid/overlay";
    // The same sub-style is repeated once per layer; the pair_coeff lines tell the copies apart by
    // number.
    for (int k = 0; k < e.layers; ++k) out += " " + sub;
    if (how.coulomb) {
      out += " coul/cut " + format_number17(how.coulomb_cutoff > 0
                                                ? how.coulomb_cutoff
                                                : cutoff);
    }
    out += "\n";
  } else {
    out += "pair_style " + sub + "\n";
  }
  double worst = 0;
  bool zero_written = false;
  // Runs through `sections` in the order the first pass filled it, pairs outside and layers
  // inside. Both loops must keep that order, or a pair would be given another pair's table.
  std::size_t next_section = 0;
  for (const LammpsPair& p : e.pairs) {
    const std::string names = types[static_cast<std::size_t>(p.ti - 1)] + "-" +
                              types[static_cast<std::size_t>(p.tj - 1)];
    const std::string ids = std::to_string(p.ti) + " " + std::to_string(p.tj);
    if (p.entries.empty()) {
      out += "# " + names + ": no parameter entry, no interaction\n";
    }
    // Each pair gets a line for each layer, even when it has fewer entries than e.layers.
    for (int k = 0; k < e.layers; ++k) {
      // Appended a piece at a time: GCC 12 sees a false overlap in
      // " " + std::to_string(...) appended at once.
      std::string head = "pair_coeff " + ids;
      if (hybrid) {
        head += ' ';
        head += table ? std::string("table") : std::string(e.style);
      }
      // LAMMPS wants this number only when a sub-style occurs more than once: with two layers the
      // second line begins "pair_coeff 1 2 table 2".
      if (e.layers > 1) {
        head += ' ';
        head += std::to_string(k + 1);
      }
      const std::size_t layer = static_cast<std::size_t>(k);
      // A layer this pair does not fill. For tables, one section NONE is written at first need and
      // shared by later lines. next_section stays put, since the first pass made no section for
      // this layer.
      if (layer >= p.entries.size()) {
        if (table) {
          if (!zero_written) files.table += zero_section("NONE", cutoff) + "\n";
          zero_written = true;
          out += head + " " + table_word + " NONE " + cut + "\n";
        } else {
          out += head + " " + std::string(style.no_interaction) + "\n";
        }
        continue;
      }
      const EntryParameters& q = p.entries[layer];
      out += "# " + names + ": entry " + utf8_printable(q.label) +
             ", d = " + format_number17(q.d) +
             " kJ/mol, r = " + format_number17(q.r) +
             " angstrom, a = " + format_number17(q.a) + "\n";
      if (table) {
        const TableSection& s = sections[next_section++].s;
        files.table += s.text + "\n";
        worst = std::max(worst, s.max_relative);
        out += "#   table from " + format_number17(s.inner) +
               " angstrom (a closer pair stops LAMMPS); largest error " +
               format_number17(s.max_error) + " kcal/mol, relative " +
               format_number17(s.max_relative) + "\n";
        out += head + " " + table_word + " " + s.keyword + " " + cut + "\n";
        continue;
      }
      out += head;
      for (int c = 0; c < style.coefficients; ++c) {
        out += " " + format_number17(p.c[layer][static_cast<std::size_t>(c)]);
      }
      out += "\n";
    }
  }
  // The wildcard line assigns coul/cut to all type pairs, on top of the sub-styles set above.
  if (how.coulomb) {
    out +=
        "# the Coulomb term: LAMMPS' 332.06371 over this dielectric is the "
        "fit's\n# " +
        format_number17(kCoulombKjPerMol) +
        " kJ/mol angstrom / 4.184; the charges are the data file's\n"
        "pair_coeff * * coul/cut\n"
        "dielectric " +
        format_number17(lammps_dielectric()) + "\n";
  }
  if (table) {
    out += "# largest relative table error against the form: " +
           format_number17(worst) +
           " (of the larger of |E| and d, over each table's range)\n";
    // The heading goes in front only now, after the loop has appended the sections.
    files.table = "# " + std::string(e.form->name) +
                  " pair tables from tarnel: distance (angstrom), energy "
                  "(kcal/mol), force (kcal/mol/angstrom)\n\n" +
                  files.table;
  }
  // Has to run last, over the whole text, so that names in the comments written above are covered
  // too.
  out = closed_comments(out);
  return files;
}

std::string lammps_data(const LammpsExport& e, const Atoms& atoms,
                        const std::string& title) {
  const std::size_t n = atoms.x.size();
  std::string out = utf8_printable(title) + "\n\n" + std::to_string(n) +
                    " atoms\n" + std::to_string(e.types.size()) +
                    " atom types\n\n";
  const std::vector<double>* axes[] = {&atoms.x, &atoms.y, &atoms.z};
  const char* names[] = {"x", "y", "z"};
  for (int k = 0; k < 3; ++k) {
    const auto [lo, hi] = std::minmax_element(axes[k]->begin(), axes[k]->end());
    // The iterators may be read only when there are atoms; without them the box is centred on 0.
    const double a = n ? *lo : 0, b = n ? *hi : 0;
    // Rounding outward and adding 10 angstrom turns the range -1.3 to 2.4 into -12 to 13, so even
    // a flat molecule gets a box with width on each axis.
    out += format_number17(std::floor(a) - 10) + " " +
           format_number17(std::ceil(b) + 10) + " " + names[k] + "lo " +
           names[k] + "hi\n";
  }
  out += "\nMasses\n\n";
  for (std::size_t t = 0; t < e.types.size(); ++t) {
    out += std::to_string(t + 1) + " 1.0\n";
  }
  out += "\nAtoms # full\n\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name(trim_right(atoms.name[i]));
    // The type is the name's 1-based place in e.types, as in the pair_coeff lines. The export must
    // have been built with this atom's name among its types; a name not found would give a number
    // past the last type.
    const auto at = std::find(e.types.begin(), e.types.end(), name);
    out += std::to_string(i + 1) + " " +
           (static_cast<int>(i) < atoms.n1 ? "1 " : "2 ") +
           std::to_string(at - e.types.begin() + 1) + " " +
           format_number17(atoms.q[i]) + " " + format_number17(atoms.x[i]) +
           " " + format_number17(atoms.y[i]) + " " +
           format_number17(atoms.z[i]) + "\n";
  }
  return out;
}

}  // namespace tarnel
