// A set of data points as any reader gives it: what was read of each point
// beside the fitted arrays (targets, weights, Coulomb energies and pair
// table), which stay in the Globe the potentials sum over, and the one
// function that appends a point to both.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "core/name_list.h"
#include "core/settings.h"
#include "geometry/distance.h"
#include "geometry/extxyz.h"
#include "geometry/input_warnings.h"

namespace tarnel {

// An extended XYZ file: as opened, and as given for messages.
struct DataFile {
  std::string path, shown;
};

// The lines of a point's extended XYZ frame, views into a text a PointSet
// keeps, and its file as given (text.index 0: the point had no frame).
struct KeptFrame {
  FrameText text;
  std::string file;
};

struct PointSet {
  std::vector<double> e_read;  // reference energies as read, in kJ/mol
  // Per point: its name (see core/point_name.h), a hash of its atom names
  // by molecule (equal for the same two molecules, as along a
  // dissociation curve) and the distance between the centroids of its two
  // molecules, in angstrom.
  NameList point_names;
  std::vector<std::size_t> signatures;
  std::vector<double> separations;
  std::vector<MoleculeShape> shapes;  // see geometry/curves.h
  std::vector<std::string> atom_names;  // distinct, in order first seen
  // The largest distance between an atom of the first molecule and one of
  // the second over the points (angstrom), filed or not; and the atoms of
  // the first point, which the exports' recipes show.
  double farthest_pair = 0;
  Atoms first_point;
  // The extended XYZ files read, in order; the energy unit their energies
  // were given in, where no frame says otherwise ("kJ/mol" for the
  // five-file layout).
  std::vector<DataFile> data_files;
  std::string unit = "kJ/mol";
  // Per point, when asked for (see ReadRequest::keep_frames): the lines of
  // its extended XYZ frame (index 0: the point came from no frame), views
  // into texts held in `kept`.
  std::vector<KeptFrame> frames;
  // Scratch of the reading and the texts the frames view, freed with the
  // set rather than on the way (see sets/five_files.cpp).
  std::vector<std::shared_ptr<void>> kept;

  std::size_t size() const { return e_read.size(); }
};

// One point as a reader hands it over.
struct ReadPoint {
  double e = 0;      // its reference energy as read, in kJ/mol
  std::string name;  // see core/point_name.h
  // Its distances, Coulomb energy, signature, separation, shape and
  // warnings (see keep_filed), what appending it reads.
  FiledPoint point;
  double farthest = 0;  // its farthest atom pair between the molecules
  // PairTable::shape_hash of its groups, made on the reading's threads.
  std::size_t shape_hash = 0;
};

// What the points of a run (consecutive points read on one thread) give
// the set as a whole, gathered on that thread: merged run after run in
// point order, it is what adding their points one by one gives, while the
// thread that appends them touches each point's names no more.
struct RunGathered {
  // What its points brought that `known` (below) lacked, and the counts of
  // those that brought nothing new: merging one PairUse per run was most of
  // the appending thread's time, merging counts is cheap.
  PairUse use;
  PairUse::Counts counts;
  std::vector<std::string> atom_names;  // distinct, in order first seen
  // A point of the run is to be looked at on its own when appended: it has
  // warnings (or what else a reader gives it to say).
  bool attention = false;
  // `known`: a copy of the use the runs are merged into, made while no
  // thread reads (see KnownUse), or null.
  void add(const FiledPoint& point, const PairUse* known);
};

// The copy of a reading's use that its threads compare points with, made
// anew between blocks when the use has learnt something.
class KnownUse {
 public:
  explicit KnownUse(const PairUse& use) : known_(use), at_(use.changes()) {}
  // While no thread reads: catches up with `use`. Without the memory for
  // a copy it stays as it was, which is still true of `use`, only older.
  void update(const PairUse& use) {
    if (use.changes() == at_) return;
    try {
      PairUse fresh = use;
      known_ = std::move(fresh);
      at_ = use.changes();
    } catch (const std::bad_alloc&) {
    }
  }
  const PairUse* get() const { return &known_; }

 private:
  PairUse known_;
  long at_;
};

// Copies into `to` what appending a point reads of its filing: a thread
// files a point in its own scratch, which stays in its cache, and hands on
// only this.
void keep_filed(const FiledPoint& from, FiledPoint& to);

// Merges a run's atom names into the set's and its use into `use` (the
// use its `known` copied).
void merge_run(const RunGathered& run, PointSet& set, PairUse& use);

// The gaussian weight of a point with energy e: sigma is both the centre
// of the bell and a factor applied after the division by c.
double gaussian_weight(double e, double s, double c);

// The largest distance between an atom of the first molecule and one of
// the second.
double farthest_pair(const Atoms& atoms);

// Appends one point after those of g and set: its energy as read, name,
// signature and separation to the set (its atom names come with its run's,
// see merge_run); its target (the
// reference less the Coulomb energy), weight (Gaussian, and logged, in a
// weighted run) and Coulomb energy to g. Its distances are left to
// append_distances, which files a block of points at once.
void append_point(const ReadPoint& p, const Settings& s, Globe& g,
                  PointSet& set, Log& log);

// Before a block of points is appended: room for all `nmole` points of a
// reading, projected from those read so far (`seen`, the block's included;
// `distances` and `name_chars` of them, after start_distances and
// start_name_chars), so that the arrays grow about once instead of growing
// and copying (which held the old and the new at once). The untouched
// part of the room costs no memory; when it cannot be had, the arrays grow
// as they would have.
void reserve_points(Globe& g, PointSet& set, std::size_t start_points,
                    std::size_t start_distances, std::size_t distances,
                    std::size_t start_name_chars, std::size_t name_chars,
                    int seen, int nmole);

// Files the distances of points[0, n) after the table's, in order: their
// shapes on the caller's thread (the same numbers on any thread count),
// the copies on the threads when `spread` and they outweigh waking them.
void append_distances(std::span<const ReadPoint> points, PairTable& pairs,
                      bool spread);

// A file of directory `dir` as opened: the name itself for the current
// directory (dir empty) or an absolute name, else dir/name.
std::string in_directory(const std::string& dir, const std::string& name);

}  // namespace tarnel
