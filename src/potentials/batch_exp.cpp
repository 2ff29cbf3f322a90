#include "potentials/batch_exp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNEL_EXP_AVX2 1
#include <immintrin.h>
#endif

namespace tarnel {

namespace {

constexpr int kN = 128;  // table entries: 2^(i/kN)

// The relative rest T_i = (2^(i/128) - H_i) / H_i of the nearest double
// H_i to 2^(i/128) (tools/gen_exp_table.py).
alignas(64) constexpr std::uint64_t kTail[kN] = {
    0x0000000000000000ull, 0x3c9b3b4f1a88bf6eull, 0xbc7160139cd8dc5dull,
    0xbc905e7a108766d1ull, 0x3c8cd2523567f613ull, 0xbc8bce8023f98efaull,
    0x3c60f74e61e6c861ull, 0x3c90a3e45b33d399ull, 0x3c979aa65d837b6dull,
    0x3c8eb51a92fdeffcull, 0x3c3ebe3d702f9cd1ull, 0xbc6a033489906e0bull,
    0xbc9556522a2fbd0eull, 0xbc5080ef8c4eea55ull, 0xbc91c923b9d5f416ull,
    0x3c80d3e3e95c55afull, 0xbc801b15eaa59348ull, 0xbc8f1ff055de323dull,
    0x3c8b898c3f1353bfull, 0xbc96d99c7611eb26ull, 0x3c9aecf73e3a2f60ull,
    0xbc8fe782cb86389dull, 0x3c8a6f4144a6c38dull, 0x3c807a05b0e4047dull,
    0x3c968efde3a8a894ull, 0x3c875e18f274487dull, 0x3c80472b981fe7f2ull,
    0xbc96b87b3f71085eull, 0x3c82f7e16d09ab31ull, 0xbc3d219b1a6fbffaull,
    0x3c8b3782720c0ab4ull, 0x3c6e149289cecb8full, 0x3c834d754db0abb6ull,
    0x3c864201e2ac744cull, 0x3c8fdd395dd3f84aull, 0xbc86a3803b8e5b04ull,
    0xbc924aedcc4b5068ull, 0xbc9907f81b512d8eull, 0xbc71d1e83e9436d2ull,
    0xbc991919b3ce1b15ull, 0x3c859f48a72a4c6dull, 0xbc9312607a28698aull,
    0xbc58a78f4817895bull, 0xbc7c2c9b67499a1bull, 0x3c4363ed60c2ac11ull,
    0x3c9666093b0664efull, 0x3c6ecce1daa10379ull, 0x3c93ff8e3f0f1230ull,
    0x3c7690cebb7aafb0ull, 0x3c931dbdeb54e077ull, 0xbc8f94340071a38eull,
    0xbc87deccdc93a349ull, 0xbc78dec6bd0f385full, 0xbc861246ec7b5cf6ull,
    0x3c93350518fdd78eull, 0x3c7b98b72f8a9b05ull, 0x3c9063e1e21c5409ull,
    0x3c34c7855019c6eaull, 0x3c9432e62b64c035ull, 0xbc8ce44a6199769full,
    0xbc8c33c53bef4da8ull, 0xbc845378892be9aeull, 0xbc93cedd78565858ull,
    0x3c5710aa807e1964ull, 0xbc93b3efbf5e2228ull, 0xbc6a12ad8734b982ull,
    0xbc6367efb86da9eeull, 0xbc80dc3d54e08851ull, 0xbc781f647e5a3ecfull,
    0xbc86ee4ac08b7db0ull, 0xbc8619321e55e68aull, 0x3c909ccb5e09d4d3ull,
    0xbc7b32dcb94da51dull, 0x3c94ecfd5467c06bull, 0x3c65ebe1abd66c55ull,
    0xbc88a1c52fb3cf42ull, 0xbc9369b6f13b3734ull, 0xbc805e843a19ff1eull,
    0xbc94d450d872576eull, 0x3c90ad675b0e8a00ull, 0x3c8db72fc1f0eab4ull,
    0xbc65b6609cc5e7ffull, 0x3c7bf68359f35f44ull, 0xbc93091fa71e3d83ull,
    0xbc5da9b88b6c1e29ull, 0xbc6c23f97c90b959ull, 0xbc92434322f4f9aaull,
    0xbc85ca6cd7668e4bull, 0x3c71affc2b91ce27ull, 0x3c6dd235e10a73bbull,
    0xbc87c50422622263ull, 0x3c8b1c86e3e231d5ull, 0xbc91bbd1d3bcbb15ull,
    0x3c90cc319cee31d2ull, 0x3c8469846e735ab3ull, 0xbc82dfcd978e9db4ull,
    0x3c8c1a7792cb3387ull, 0xbc907b8f4ad1d9faull, 0xbc55c3d956dcaebaull,
    0xbc90a40e3da6f640ull, 0xbc68d6f438ad9334ull, 0xbc91eee26b588a35ull,
    0x3c74ffd70a5fddcdull, 0xbc91bdfbfa9298acull, 0x3c736eae30af0cb3ull,
    0x3c8ee3325c9ffd94ull, 0x3c84e08fd10959acull, 0x3c63cdaf384e1a67ull,
    0x3c676b2c6c921968ull, 0xbc808a1883ccb5d2ull, 0xbc8fad5d3ffffa6full,
    0xbc900dae3875a949ull, 0x3c74a385a63d07a7ull, 0xbc82919e2040220full,
    0x3c8e5a50d5c192acull, 0x3c843a59ac016b4bull, 0xbc82d52107b43e1full,
    0xbc892ab93b470dc9ull, 0x3c74b604603a88d3ull, 0x3c83c5ec519d7271ull,
    0xbc8ff7128fd391f0ull, 0xbc8dae98e223747dull, 0x3c8ec3bc41aa2008ull,
    0x3c842b94c3a9eb32ull, 0x3c8a64a931d185eeull, 0xbc8e37bae43be3edull,
    0x3c77893b4d91cd9dull, 0x3c5305c14160cc89ull,
};
// H_i less i << 45: adding k << 45 gives the scale 2^(k/128) for k = i mod 128.
alignas(64) constexpr std::uint64_t kHead[kN] = {
    0x3ff0000000000000ull, 0x3feff63da9fb3335ull, 0x3fefec9a3e778061ull,
    0x3fefe315e86e7f85ull, 0x3fefd9b0d3158574ull, 0x3fefd06b29ddf6deull,
    0x3fefc74518759bc8ull, 0x3fefbe3ecac6f383ull, 0x3fefb5586cf9890full,
    0x3fefac922b7247f7ull, 0x3fefa3ec32d3d1a2ull, 0x3fef9b66affed31bull,
    0x3fef9301d0125b51ull, 0x3fef8abdc06c31ccull, 0x3fef829aaea92de0ull,
    0x3fef7a98c8a58e51ull, 0x3fef72b83c7d517bull, 0x3fef6af9388c8deaull,
    0x3fef635beb6fcb75ull, 0x3fef5be084045cd4ull, 0x3fef54873168b9aaull,
    0x3fef4d5022fcd91dull, 0x3fef463b88628cd6ull, 0x3fef3f49917ddc96ull,
    0x3fef387a6e756238ull, 0x3fef31ce4fb2a63full, 0x3fef2b4565e27cddull,
    0x3fef24dfe1f56381ull, 0x3fef1e9df51fdee1ull, 0x3fef187fd0dad990ull,
    0x3fef1285a6e4030bull, 0x3fef0cafa93e2f56ull, 0x3fef06fe0a31b715ull,
    0x3fef0170fc4cd831ull, 0x3feefc08b26416ffull, 0x3feef6c55f929ff1ull,
    0x3feef1a7373aa9cbull, 0x3feeecae6d05d866ull, 0x3feee7db34e59ff7ull,
    0x3feee32dc313a8e5ull, 0x3feedea64c123422ull, 0x3feeda4504ac801cull,
    0x3feed60a21f72e2aull, 0x3feed1f5d950a897ull, 0x3feece086061892dull,
    0x3feeca41ed1d0057ull, 0x3feec6a2b5c13cd0ull, 0x3feec32af0d7d3deull,
    0x3feebfdad5362a27ull, 0x3feebcb299fddd0dull, 0x3feeb9b2769d2ca7ull,
    0x3feeb6daa2cf6642ull, 0x3feeb42b569d4f82ull, 0x3feeb1a4ca5d920full,
    0x3feeaf4736b527daull, 0x3feead12d497c7fdull, 0x3feeab07dd485429ull,
    0x3feea9268a5946b7ull, 0x3feea76f15ad2148ull, 0x3feea5e1b976dc09ull,
    0x3feea47eb03a5585ull, 0x3feea34634ccc320ull, 0x3feea23882552225ull,
    0x3feea155d44ca973ull, 0x3feea09e667f3bcdull, 0x3feea012750bdabfull,
    0x3fee9fb23c651a2full, 0x3fee9f7df9519484ull, 0x3fee9f75e8ec5f74ull,
    0x3fee9f9a48a58174ull, 0x3fee9feb564267c9ull, 0x3feea0694fde5d3full,
    0x3feea11473eb0187ull, 0x3feea1ed0130c132ull, 0x3feea2f336cf4e62ull,
    0x3feea427543e1a12ull, 0x3feea589994cce13ull, 0x3feea71a4623c7adull,
    0x3feea8d99b4492edull, 0x3feeaac7d98a6699ull, 0x3feeace5422aa0dbull,
    0x3feeaf3216b5448cull, 0x3feeb1ae99157736ull, 0x3feeb45b0b91ffc6ull,
    0x3feeb737b0cdc5e5ull, 0x3feeba44cbc8520full, 0x3feebd829fde4e50ull,
    0x3feec0f170ca07baull, 0x3feec49182a3f090ull, 0x3feec86319e32323ull,
    0x3feecc667b5de565ull, 0x3feed09bec4a2d33ull, 0x3feed503b23e255dull,
    0x3feed99e1330b358ull, 0x3feede6b5579fdbfull, 0x3feee36bbfd3f37aull,
    0x3feee89f995ad3adull, 0x3feeee07298db666ull, 0x3feef3a2b84f15fbull,
    0x3feef9728de5593aull, 0x3feeff76f2fb5e47ull, 0x3fef05b030a1064aull,
    0x3fef0c1e904bc1d2ull, 0x3fef12c25bd71e09ull, 0x3fef199bdd85529cull,
    0x3fef20ab5fffd07aull, 0x3fef27f12e57d14bull, 0x3fef2f6d9406e7b5ull,
    0x3fef3720dcef9069ull, 0x3fef3f0b555dc3faull, 0x3fef472d4a07897cull,
    0x3fef4f87080d89f2ull, 0x3fef5818dcfba487ull, 0x3fef60e316c98398ull,
    0x3fef69e603db3285ull, 0x3fef7321f301b460ull, 0x3fef7c97337b9b5full,
    0x3fef864614f5a129ull, 0x3fef902ee78b3ff6ull, 0x3fef9a51fbc74c83ull,
    0x3fefa4afa2a490daull, 0x3fefaf482d8e67f1ull, 0x3fefba1bee615a27ull,
    0x3fefc52b376bba97ull, 0x3fefd0765b6e4540ull, 0x3fefdbfdad9cbe14ull,
    0x3fefe7c1819e90d8ull, 0x3feff3c22b8f71f1ull,
};

// x = k ln2/128 + r: 128/ln2, and -ln2/128 split in a high part with
// trailing zeros (k times it is exact) and the rest.
constexpr double kInvLn2N = 0x1.71547652b82fep0 * kN;
constexpr double kNegLn2HiN = -0x1.62e42fefa0000p-8;
constexpr double kNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
// Adding 1.5 * 2^52 rounds to an integer held in the low bits.
constexpr double kShift = 0x1.8p52;
// e^r - 1 ~ r + C2 r^2 + C3 r^3 + C4 r^4 + C5 r^5 for |r| <= ln2/256.
constexpr double kC2 = 0x1.ffffffffffdbdp-2;
constexpr double kC3 = 0x1.555555555543cp-3;
constexpr double kC4 = 0x1.55555cf172b91p-5;
constexpr double kC5 = 0x1.1111167a4d017p-7;

// The library takes its own way (tiny |x|, |x| >= 512, inf, NaN) when the
// exponent field lies outside [top12(2^-54), top12(512)).
constexpr std::uint64_t kTopTiny = 0x3c9;
constexpr std::uint64_t kTopLarge = 0x408;

std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
double double_of(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

bool takes_own_way(double x) {
  const std::uint64_t top = (bits_of(x) >> 52) & 0x7ff;
  return top - kTopTiny >= kTopLarge - kTopTiny;
}

// ------------------------------------------------------ portable, no fma
// One lane in plain doubles, every product and sum rounded on its own.
double exp_one(double x) {
  if (takes_own_way(x)) return std::exp(x);
  double kd = x * kInvLn2N + kShift;
  const std::uint64_t ki = bits_of(kd);
  kd = kd - kShift;
  const double r = (x + kd * kNegLn2HiN) + kd * kNegLn2LoN;
  const std::uint64_t i = ki % kN;
  const double tail = double_of(kTail[i]);
  const double scale = double_of(kHead[i] + (ki << 45));
  const double r2 = r * r;
  const double tmp =
      ((tail + r) + r2 * (kC2 + r * kC3)) + (r2 * r2) * (kC4 + r * kC5);
  return scale + scale * tmp;
}

void exp_portable(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = exp_one(in[i]);
}

bool always() { return true; }

void exp_scalar(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

#ifdef TARNEL_EXP_AVX2
// The two tables side by side: tail i, head i.
struct PairTable {
  alignas(64) std::uint64_t v[2 * kN];
  constexpr PairTable() : v() {
    for (int i = 0; i < kN; ++i) {
      v[2 * i] = kTail[i];
      v[2 * i + 1] = kHead[i];
    }
  }
};
constexpr PairTable kPairTable;
const std::uint64_t* const kPairs = kPairTable.v;

// ------------------------------------------------ four lanes, AVX2 (+FMA)
// Fused is true for the library build that fuses each product into the
// sum that takes it (the same contractions as a compiler makes of the
// scalar code): the rounding of 128 x/ln2, of k ln2/128, of every
// polynomial step and of the final scale + scale tmp disappear.
template <bool Fused>
struct Lanes;

template <>
struct Lanes<false> {
  __attribute__((target("avx2"))) static __m256d madd(__m256d a, __m256d b,
                                                      __m256d c) {
    return _mm256_add_pd(_mm256_mul_pd(a, b), c);
  }
};
template <>
struct Lanes<true> {
  __attribute__((target("avx2,fma"))) static __m256d madd(__m256d a, __m256d b,
                                                          __m256d c) {
    return _mm256_fmadd_pd(a, b, c);
  }
};

// e^x of four lanes; returns the mask of lanes the library treats apart.
template <bool Fused>
__attribute__((target("avx2,fma"))) inline int exp4(__m256d x, double* out) {
  using L = Lanes<Fused>;
  __m256d kd = L::madd(x, _mm256_set1_pd(kInvLn2N), _mm256_set1_pd(kShift));
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, _mm256_set1_pd(kShift));
  __m256d r = L::madd(kd, _mm256_set1_pd(kNegLn2HiN), x);
  r = L::madd(kd, _mm256_set1_pd(kNegLn2LoN), r);
  // Four 16-byte reads of (tail, head) by index, regrouped into a vector of
  // tails and one of heads: quicker than two gathers on many CPUs.
  alignas(32) std::uint64_t idx[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(idx),
                     _mm256_and_si256(ki, _mm256_set1_epi64x(kN - 1)));
  const auto pair = [](std::uint64_t i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs + 2 * i));
  };
  const __m256i p02 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(pair(idx[0])), pair(idx[2]), 1);
  const __m256i p13 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(pair(idx[1])), pair(idx[3]), 1);
  const __m256d tail = _mm256_castsi256_pd(_mm256_unpacklo_epi64(p02, p13));
  const __m256i head = _mm256_unpackhi_epi64(p02, p13);
  const __m256d scale =
      _mm256_castsi256_pd(_mm256_add_epi64(head, _mm256_slli_epi64(ki, 45)));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d p23 = L::madd(r, _mm256_set1_pd(kC3), _mm256_set1_pd(kC2));
  const __m256d p45 = L::madd(r, _mm256_set1_pd(kC5), _mm256_set1_pd(kC4));
  __m256d tmp = L::madd(r2, p23, _mm256_add_pd(tail, r));
  tmp = L::madd(_mm256_mul_pd(r2, r2), p45, tmp);
  _mm256_storeu_pd(out, L::madd(scale, tmp, scale));
  // The exponent field lies in [top12(2^-54), top12(512)) exactly when
  // 2^-54 <= |x| < 512; both comparisons are false for NaN.
  const __m256d mag = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d inside =
      _mm256_and_pd(_mm256_cmp_pd(mag, _mm256_set1_pd(0x1p-54), _CMP_GE_OQ),
                    _mm256_cmp_pd(mag, _mm256_set1_pd(512.0), _CMP_LT_OQ));
  return _mm256_movemask_pd(inside) ^ 0xf;
}

// The lanes of one vector the library treats apart, from their input.
template <bool Fused>
__attribute__((target("avx2,fma"))) inline void exp4_at(__m256d x,
                                                        double* out) {
  const int apart = exp4<Fused>(x, out);
  if (apart != 0) {
    double xs[4];  // the input as it was: out may be in
    _mm256_storeu_pd(xs, x);
    for (int j = 0; j < 4; ++j) {
      if ((apart >> j) & 1) out[j] = std::exp(xs[j]);
    }
  }
}

template <bool Fused>
__attribute__((target("avx2,fma"))) void exp_avx2(const double* in, double* out,
                                                  std::size_t n) {
  if (n < 4) {  // less than a vector: the library call is quicker
    for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
    return;
  }
  // The last four, read before out may overwrite them: a partial last
  // vector is done again in full, overlapping the one before (same bits).
  const __m256d last = _mm256_loadu_pd(in + n - 4);
  for (std::size_t i = 0; i + 4 < n; i += 4) {
    exp4_at<Fused>(_mm256_loadu_pd(in + i), out + i);
  }
  exp4_at<Fused>(last, out + n - 4);
}

bool has_avx2_fma() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool has_avx2() { return __builtin_cpu_supports("avx2") != 0; }
#endif

// Candidates in the order they are tried; the scalar call matches always.
const ExpVariant kVariants[] = {
#ifdef TARNEL_EXP_AVX2
    {"avx2-fma", has_avx2_fma, exp_avx2<true>},
    {"avx2", has_avx2, exp_avx2<false>},
#endif
    {"portable", always, exp_portable},
    {"scalar std::exp", always, exp_scalar},
};

// Gives n numbers in [lo, hi) from a fixed sequence (splitmix64).
template <class Put>
void add_uniform(Put& put, std::size_t n, double lo, double hi,
                 std::uint64_t seed) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z = z ^ (z >> 31);
    const double u = static_cast<double>(z >> 11) * 0x1p-53;
    put(lo + (hi - lo) * u);
  }
}

// Hands the start-up arguments to `give` one by one, in their order.
template <class Give>
void each_check_argument(Give give) {
  std::size_t count = 0;
  const auto put = [&](double x) {
    give(x);
    ++count;
  };
  // The exponents of the forms, q a and q a/2 with q = 1 - x/r.
  add_uniform(put, 1 << 17, -100.0, 50.0, 1);
  for (int i = 0; i <= 1 << 15; ++i)
    put(-100.0 + i * (150.0 / (1 << 15)));
  add_uniform(put, 1 << 13, -1.0, 1.0, 2);
  // Every result the library can give a normal, subnormal or no value.
  add_uniform(put, 1 << 14, -760.0, 720.0, 3);
  // Halfway between two steps of the reduction, where k is rounded.
  const double step = 0.693147180559945309417 / kN;
  for (int k = -100 * kN / 1; k <= 50 * kN; k += 7) {
    const double mid = (k + 0.5) * step;
    put(mid);
    put(std::nextafter(mid, 0.0));
    put(std::nextafter(mid, 1e300));
  }
  // The borders of the library's own ways and of the results' range.
  const double inf = std::numeric_limits<double>::infinity();
  const double borders[] = {0x1p-54,
                            0x1p-1074,
                            0x1p-1022,
                            1e-300,
                            512.0,
                            1024.0,
                            709.782712893384,
                            709.7827128933841,
                            708.3964185322641,
                            708.3964185322642,
                            745.1332191019411,
                            745.1332191019412,
                            744.44007192138122,
                            1e300,
                            std::numeric_limits<double>::max(),
                            1.0};
  for (double b : borders) {
    for (double s : {b, -b}) {
      put(s);
      put(std::nextafter(s, inf));
      put(std::nextafter(s, -inf));
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double s : {0.0, -0.0, inf, -inf, nan, -nan}) put(s);
  // Pad to whole vectors so that lanes of every kind meet in one vector.
  while (count % 4 != 3) put(-0.0);
}

// Whether f and std::exp agree in every bit on the start-up arguments;
// else the first argument where they differ. The arguments are made and
// compared a piece at a time, so that the check adds little to the run's
// memory. `count` gets the number of arguments.
bool matches(void (*f)(const double*, double*, std::size_t),
             double* first_difference, std::size_t* count) {
  constexpr std::size_t kPiece = 1024;
  double xs[kPiece], got[kPiece];
  std::size_t n = 0;
  bool same = true;
  *count = 0;
  const auto compare = [&] {
    f(xs, got, n);
    for (std::size_t i = 0; i < n && same; ++i) {
      if (bits_of(got[i]) != bits_of(std::exp(xs[i]))) {
        *first_difference = xs[i];
        same = false;
      }
    }
    n = 0;
  };
  each_check_argument([&](double x) {
    ++*count;
    if (!same) return;
    xs[n++] = x;
    if (n == kPiece) compare();
  });
  if (same && n > 0) compare();
  return same;
}

struct Chosen {
  ExpChoice choice;
  void (*apply)(const double*, double*, std::size_t);
};

Chosen choose() {
  std::string why;
  for (const ExpVariant& v : kVariants) {
    if (!v.runs_here()) {
      why += std::string(v.name) + ": not on this CPU; ";
      continue;
    }
    double at = 0;
    std::size_t count = 0;
    if (v.apply == exp_scalar || matches(v.apply, &at, &count)) {
      if (v.apply == exp_scalar) {
        why += "the library call itself";
      } else {
        why += "equal to std::exp in every bit on " +
               std::to_string(count) + " start-up arguments";
      }
      return {{v.name, why}, v.apply};
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", at);
    why += std::string(v.name) + ": differs from std::exp at x = " + buf + "; ";
  }
  return {{"scalar std::exp", why}, exp_scalar};  // not reached
}

const Chosen& chosen() {
  static const Chosen c = choose();
  return c;
}

}  // namespace

std::span<const ExpVariant> exp_variants() { return kVariants; }

std::vector<double> exp_check_arguments() {
  std::vector<double> v;
  each_check_argument([&v](double x) { v.push_back(x); });
  return v;
}

const ExpChoice& exp_choice() { return chosen().choice; }

void exp_batch(const double* in, double* out, std::size_t n) {
  chosen().apply(in, out, n);
}

void exp_batch_in_place(double* v, std::size_t n) { chosen().apply(v, v, n); }

}  // namespace tarnel
