// The fitting state shared by every stage of a run: sizes, settings,
// parameter matrices, per-point energies and weights, the pair table and the
// gradient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pair_table.h"

namespace tarnel {

// Element count of an array with the given extents, computed in 64 bits;
// a negative extent counts as 0. Stops the run with the overflow message
// when the count or its size in bytes does not fit.
std::size_t checked_count(std::initializer_list<long long> extents,
                          std::size_t element_size);

// Allocates `count` value-initialised elements, stopping the run with the
// memory message when that cannot be done.
template <class T>
std::vector<T> allocate(std::size_t count);

// The stop for memory that cannot be had, and the throw of it.
class Error;
Error allocation_error();
[[noreturn]] void allocation_failed();

template <class T>
std::vector<T> allocate(std::size_t count) {
  try {
    return std::vector<T>(count);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  } catch (const std::length_error&) {
    allocation_failed();
  }
}

// A 1-based array with the first index varying fastest.
template <class T>
class Array2 {
 public:
  Array2() = default;
  Array2(int n1, int n2)
      : n1_(n1 > 0 ? n1 : 0),
        v_(allocate<T>(checked_count({n1, n2}, sizeof(T)))) {}
  T& operator()(int i, int j) { return v_[index(i, j)]; }
  const T& operator()(int i, int j) const { return v_[index(i, j)]; }
  // All elements in storage order.
  const std::vector<T>& all() const { return v_; }
  // Where (i, j) lies in that order.
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(n1_) * static_cast<std::size_t>(j - 1);
  }

 private:
  int n1_ = 0;
  std::vector<T> v_;
};

// A 1-based vector.
template <class T>
class Array1 {
 public:
  Array1() = default;
  explicit Array1(int n) : v_(allocate<T>(checked_count({n}, sizeof(T)))) {}
  T& operator()(int i) { return v_[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(int i) const {
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const std::vector<T>& all() const { return v_; }
  // Grows by one element: arrays sized by a count read from a file grow
  // with the data actually read, not with the count.
  void push_back(const T& v) { v_.push_back(v); }
  // Room for n elements in all (see PairTable::reserve).
  void reserve(std::size_t n) { v_.reserve(n); }

 private:
  std::vector<T> v_;
};

struct Globe {
  // Sizes.
  int npara = 0;     // atom types (combination rules) or pair types
  int nopt = 0;      // leading types or pairs that the fit optimises
  int ninitial = 0;  // first data point used (line of the data files)
  int nfinal = 0;    // last data point used
  int nmole = 0;     // nfinal - ninitial + 1
  int numcord = 0;   // most distances one index pair may collect per point

  bool ifcombrul = false;  // combination-rule mode, else pair mode

  // Per data point, nmole each, filled as the points are read.
  Array1<double> e;   // reference energy minus Coulomb energy
  Array1<double> w;   // weight (1 when unweighted)
  Array1<double> eq;  // Coulomb energy (0 when not subtracted)

  // npara x npara with combination rules; npara x 1 in pair mode.
  Array2<double> d, r, a;

  // nopt each: the gradient of the last pass of a fit.
  Array1<double> gd, gr, ga;

  // The distances of every data point, filed by index pair.
  PairTable pairs;
};

// The index pairs a model energy sums over: every (i, j) with combination
// rules, (i, 1) in pair mode.
inline int entry_columns(const Globe& g) { return g.ifcombrul ? g.npara : 1; }

// The column of entry i's own parameters: the like pair (i, i) with
// combination rules, (i, 1) in pair mode.
inline int own_column(const Globe& g, int i) { return g.ifcombrul ? i : 1; }

}  // namespace tarnel
