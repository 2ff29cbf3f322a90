// e^x of a whole array at once, bit for bit the C library's std::exp on the
// machine it runs on. The library's exp is table driven: x = k ln2/128 + r,
// e^x = 2^(k/128) e^r with a table of 2^(i/128) and a short polynomial in r.
// The batch repeats those operations lane by lane with vector instructions
// when the CPU has them. Before its first use it is compared with std::exp
// on a fixed set of arguments; on any difference every call goes to
// std::exp for the whole run.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tarnel {

// out[i] = std::exp(in[i]) for i < n; in and out may be the same array.
void exp_batch(const double* in, double* out, std::size_t n);
// The same in place. Fewer than a vector's worth go straight to the library
// call, which then costs less than handing them on.
void exp_batch_in_place(double* v, std::size_t n);
inline void exp_batch(std::span<double> v) {
  if (v.size() < 4) {
    for (double& x : v) x = std::exp(x);
  } else {
    exp_batch_in_place(v.data(), v.size());
  }
}

// Which implementation exp_batch uses, and why.
struct ExpChoice {
  std::string implementation;
  std::string reason;
};
const ExpChoice& exp_choice();

// One candidate implementation (tests compare each with std::exp).
struct ExpVariant {
  const char* name;
  bool (*runs_here)();  // whether this CPU has its instructions
  void (*apply)(const double* in, double* out, std::size_t n);
};
std::span<const ExpVariant> exp_variants();

// The arguments of the start-up comparison: the ranges the potential forms
// produce, the borders of the library's special cases, and the special
// values themselves. Made on each call, so that the run does not keep them.
std::vector<double> exp_check_arguments();

}  // namespace tarnel
