#include "sim/bch_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sim {
namespace {

// GF(2^13) with x^13 + x^4 + x^3 + x + 1.
constexpr int kM = 13;
constexpr std::uint32_t kPoly = 0x201b;
constexpr std::uint32_t kN = (1u << kM) - 1;  // multiplicative order of alpha
// log(0): any sum of two logs that involves it lands in the zero half of alog.
constexpr std::uint32_t kLogZero = 2 * kN;

struct Field {
  // alog[i] = alpha^(i mod n) for i < 2n, 0 above, so alog[log a + log b] = a * b with no
  // test for zero.
  std::array<std::uint16_t, 4 * kN + 1> alog;
  std::array<std::uint16_t, kN + 1> log;
  // y = quad_lo[c & 127] ^ quad_hi[c >> 7] solves y^2 + y = c whenever Tr(c) = 0: a solution
  // linear in c, looked up in two halves.
  std::array<std::uint16_t, 128> quad_lo;
  std::array<std::uint16_t, 64> quad_hi;
  // cubic[c] = a root of w^3 + w + c when that cubic has three distinct roots, else 0.
  std::array<std::uint16_t, kN + 1> cubic;
};

Field make_field() {
  Field f{};
  std::uint32_t x = 1;
  for (std::uint32_t i = 0; i < kN; ++i) {
    f.alog[i] = static_cast<std::uint16_t>(x);
    f.alog[i + kN] = static_cast<std::uint16_t>(x);
    f.log[x] = static_cast<std::uint16_t>(i);
    x <<= 1;
    if (x & (1u << kM)) x ^= kPoly;
  }
  f.log[0] = kLogZero;
  const auto square = [&](std::uint32_t y) -> std::uint32_t {
    return y == 0 ? 0 : f.alog[2u * f.log[y]];
  };
  // Tr(1) = 1 for odd m, so c + Tr(c) always has trace 0 and a preimage under y^2 + y; the
  // preimages of the basis elements so adjusted give the linear solution.
  std::array<std::uint16_t, kN + 1> pre{};
  std::array<std::uint8_t, kN + 1> roots{};
  for (std::uint32_t y = 0; y <= kN; ++y) {
    pre[square(y) ^ y] = static_cast<std::uint16_t>(y);
    const std::uint32_t c = (y == 0 ? 0 : f.alog[f.log[square(y)] + f.log[y]]) ^ y;
    ++roots[c];
    f.cubic[c] = static_cast<std::uint16_t>(y);
  }
  for (std::uint32_t c = 0; c <= kN; ++c) {
    if (roots[c] != 3) f.cubic[c] = 0;
  }
  std::array<std::uint16_t, kM> basis{};
  for (int i = 0; i < kM; ++i) {
    std::uint32_t tr = 0;
    std::uint32_t v = 1u << i;
    for (int k = 0; k < kM; ++k) {
      tr ^= v;
      v = square(v);
    }
    basis[i] = pre[(1u << i) ^ tr];
  }
  for (std::uint32_t v = 1; v < 128; ++v) {
    f.quad_lo[v] = f.quad_lo[v & (v - 1)] ^ basis[__builtin_ctz(v)];
  }
  for (std::uint32_t v = 1; v < 64; ++v) {
    f.quad_hi[v] = f.quad_hi[v & (v - 1)] ^ basis[7 + __builtin_ctz(v)];
  }
  return f;
}

const Field& field() {
  static const Field f = make_field();
  return f;
}

inline std::uint32_t mul(const Field& f, std::uint32_t a, std::uint32_t b) {
  return f.alog[f.log[a] + f.log[b]];
}
inline std::uint32_t sqr(const Field& f, std::uint32_t a) {
  return f.alog[2u * f.log[a]];
}
// a / b for b != 0.
inline std::uint32_t dvd(const Field& f, std::uint32_t a, std::uint32_t b) {
  return f.alog[f.log[a] + kN - f.log[b]];
}
inline std::uint32_t inv(const Field& f, std::uint32_t b) {
  return f.alog[kN - f.log[b]];
}
// sqrt(alpha^k) = alpha^(k * 2^12), as 2 * 2^12 = 1 mod n.
inline std::uint32_t sqroot(const Field& f, std::uint32_t a) {
  return a == 0 ? 0 : f.alog[(f.log[a] * 4096u) % kN];
}

// --- Roots of low degree in closed form --------------------------------------------------

// A solution y of y^2 + y = c; false when there is none (Tr(c) = 1). The other is y + 1.
inline bool solve_quadratic(const Field& f, std::uint32_t c, std::uint32_t& y) {
  y = f.quad_lo[c & 127] ^ f.quad_hi[c >> 7];
  return (sqr(f, y) ^ y) == c;
}

// The three distinct roots of y^3 + p y + q, or false.
bool depressed_cubic(const Field& f, std::uint32_t p, std::uint32_t q, std::uint32_t* y) {
  // p = 0 leaves one cube root; q = 0 gives y = 0 and a double root.
  if (p == 0 || q == 0) return false;
  // y = s w with s^2 = p turns it into w^3 + w = q / s^3, a one-parameter family.
  const std::uint32_t s = sqroot(f, p);
  const std::uint32_t w1 = f.cubic[dvd(f, q, mul(f, s, p))];
  if (w1 == 0) return false;
  // The other two solve w^2 + w1 w + w1^2 + 1 = 0; w = w1 x gives x^2 + x = 1 + 1/w1^2.
  std::uint32_t x = 0;
  if (!solve_quadratic(f, 1 ^ inv(f, sqr(f, w1)), x)) return false;
  y[0] = mul(f, s, w1);
  y[1] = mul(f, s, mul(f, w1, x));
  y[2] = y[0] ^ y[1];  // the roots sum to 0
  return true;
}

// The four distinct solutions of w^4 + p w^2 + q w = r, or false. Its kernel is {0} and the
// roots k of k^3 + p k + q; with one of them, w^4 + p w^2 + q w = Y^2 + u Y for Y = w^2 + k w
// and u = p + k^2, so two quadratics give one solution and the kernel the rest.
bool affine_quartic(const Field& f, std::uint32_t p, std::uint32_t q, std::uint32_t r,
                    std::uint32_t* w) {
  std::array<std::uint32_t, 3> k{};
  if (!depressed_cubic(f, p, q, k.data())) return false;
  const std::uint32_t u = p ^ sqr(f, k[0]);  // = q / k, nonzero
  std::uint32_t y = 0;
  if (!solve_quadratic(f, dvd(f, r, sqr(f, u)), y)) return false;
  std::uint32_t x = 0;
  if (!solve_quadratic(f, dvd(f, mul(f, u, y), sqr(f, k[0])), x)) return false;
  w[0] = mul(f, k[0], x);
  for (int i = 0; i < 3; ++i) w[i + 1] = w[0] ^ k[i];
  return true;
}

// Roots of the monic polynomial with coefficients c[0..deg] (c[deg] = 1, c[0] != 0), deg 1..4.
// Returns deg when they are deg distinct field elements, else -1.
int roots_small(const Field& f, const std::uint32_t* c, int deg, std::uint32_t* out) {
  switch (deg) {
    case 1:
      out[0] = c[0];
      return 1;
    case 2: {
      // z = a y turns z^2 + a z + b into y^2 + y = b / a^2.
      const std::uint32_t a = c[1];
      if (a == 0) return -1;  // a square: double root
      std::uint32_t y = 0;
      if (!solve_quadratic(f, dvd(f, c[0], sqr(f, a)), y)) return -1;
      out[0] = mul(f, a, y);
      out[1] = out[0] ^ a;
      return 2;
    }
    case 3: {
      // z = y + a removes the square term: y^3 + (a^2 + b) y + (ab + c).
      const std::uint32_t a = c[2];
      if (!depressed_cubic(f, sqr(f, a) ^ c[1], mul(f, a, c[1]) ^ c[0], out)) return -1;
      for (int i = 0; i < 3; ++i) out[i] ^= a;
      return 3;
    }
    case 4: {
      const std::uint32_t a = c[3];
      if (a == 0) return affine_quartic(f, c[2], c[1], c[0], out) ? 4 : -1;
      // z = y + e with e^2 = c1 / a removes the linear term; y = 1 / w then makes it affine
      // in w: w^4 + (b'/d') w^2 + (a/d') w = 1/d'.
      const std::uint32_t e = sqroot(f, dvd(f, c[1], a));
      const std::uint32_t e2 = sqr(f, e);
      const std::uint32_t b2 = mul(f, a, e) ^ c[2];
      const std::uint32_t d2 =
          sqr(f, e2) ^ mul(f, a, mul(f, e2, e)) ^ mul(f, c[2], e2) ^ mul(f, c[1], e) ^ c[0];
      if (d2 == 0) return -1;  // y = 0 is a double root
      if (!affine_quartic(f, dvd(f, b2, d2), dvd(f, a, d2), inv(f, d2), out)) return -1;
      for (int i = 0; i < 4; ++i) out[i] = inv(f, out[i]) ^ e;
      return 4;
    }
    default:
      return -1;
  }
}

// --- Roots of higher degree: Berlekamp's trace algorithm ---------------------------------

constexpr int kMaxDeg = kBchMaxT;
// Coefficient loops run in steps of two: arrays have room for the overhang.
constexpr int kSlots = kMaxDeg + 2;

struct Poly {
  std::array<std::uint32_t, kSlots> c;
  int deg;  // -1 for the zero polynomial
};

void trim(Poly& p) {
  while (p.deg >= 0 && p.c[p.deg] == 0) --p.deg;
}

void make_monic(const Field& f, Poly& p) {
  const std::uint32_t li = kN - f.log[p.c[p.deg]];
  for (int k = 0; k < p.deg; ++k) p.c[k] = f.alog[f.log[p.c[k]] + li];
  p.c[p.deg] = 1;
}

// acc[k] ^= a0 x0[k] + a1 x1[k] for k < n, all factors given as logs. Runs to n rounded up
// to even, so acc, x0 and x1 need a slot beyond n.
inline void mul_add2(const Field& f, std::uint32_t* acc, std::size_t a0, const std::uint16_t* x0,
                     std::size_t a1, const std::uint16_t* x1, int n) {
  const std::uint16_t* alog = f.alog.data();
  for (int k = 0; k < n; k += 2) {
    const std::uint32_t u = alog[a0 + x0[k]] ^ alog[a1 + x1[k]];
    const std::uint32_t v = alog[a0 + x0[k + 1]] ^ alog[a1 + x1[k + 1]];
    acc[k] ^= u;
    acc[k + 1] ^= v;
  }
}

// The same with four products: acc[k] ^= sum of a[r] x[r][k] over r < 4.
inline void mul_add4(const Field& f, std::uint32_t* acc, const std::size_t* a,
                     const std::uint16_t* const* x, int n) {
  const std::uint16_t* alog = f.alog.data();
  const std::uint16_t* x0 = x[0];
  const std::uint16_t* x1 = x[1];
  const std::uint16_t* x2 = x[2];
  const std::uint16_t* x3 = x[3];
  const std::size_t a0 = a[0];
  const std::size_t a1 = a[1];
  const std::size_t a2 = a[2];
  const std::size_t a3 = a[3];
  for (int k = 0; k < n; k += 2) {
    const std::uint32_t u =
        (alog[a0 + x0[k]] ^ alog[a1 + x1[k]]) ^ (alog[a2 + x2[k]] ^ alog[a3 + x3[k]]);
    const std::uint32_t v = (alog[a0 + x0[k + 1]] ^ alog[a1 + x1[k + 1]]) ^
                            (alog[a2 + x2[k + 1]] ^ alog[a3 + x3[k + 1]]);
    acc[k] ^= u;
    acc[k + 1] ^= v;
  }
}

// log(x / lead) with linv = n - log lead, kLogZero for x = 0.
inline std::size_t log_quot(const Field& f, std::uint32_t x, std::size_t linv) {
  std::size_t l = f.log[x] + linv;
  if (l >= kN) l -= kN;
  return x == 0 ? kLogZero : l;
}

// a mod b for b of degree >= 1 (b need not be monic); the quotient goes to q when given.
// Quotient coefficients are taken two at a time so each pass over b does two rows.
void poly_mod(const Field& f, Poly& a, const Poly& b, Poly* q = nullptr) {
  const int db = b.deg;
  if (a.deg < db) {
    if (q != nullptr) q->deg = -1;
    return;
  }
  // lb[m + 1] = log b_m, with log 0 at both ends for the rows' overhang.
  std::array<std::uint16_t, kSlots + 1> lb;
  lb.fill(kLogZero);
  for (int k = 0; k < db; ++k) lb[k + 1] = f.log[b.c[k]];
  const std::size_t linv = kN - f.log[b.c[db]];
  if (q != nullptr) q->deg = a.deg - db;
  int i = a.deg;
  for (; i > db; i -= 2) {
    const std::size_t l1 = log_quot(f, a.c[i], linv);
    const std::size_t l2 = log_quot(f, a.c[i - 1] ^ f.alog[l1 + lb[db]], linv);
    if (q != nullptr) {
      q->c[i - db] = f.alog[l1];
      q->c[i - 1 - db] = f.alog[l2];
    }
    // Past db only a.c[i - 1] gets a product, and it is cleared below.
    mul_add2(f, &a.c[i - 1 - db], l2, &lb[1], l1, &lb[0], db);
    a.c[i] = 0;
    a.c[i - 1] = 0;
  }
  if (i == db) {
    const std::size_t l1 = log_quot(f, a.c[i], linv);
    if (q != nullptr) q->c[0] = f.alog[l1];
    mul_add2(f, a.c.data(), l1, &lb[1], kLogZero, &lb[0], db);
    a.c[i] = 0;
  }
  a.deg = db - 1;
  trim(a);
}

// Monic gcd of a and b, deg a > deg b.
Poly poly_gcd(const Field& f, Poly a, Poly b) {
  trim(b);
  Poly* x = &a;
  Poly* y = &b;
  while (y->deg > 0) {
    poly_mod(f, *x, *y);
    Poly* t = x;
    x = y;
    y = t;
  }
  if (y->deg == 0) return Poly{{1}, 0};
  make_monic(f, *x);
  return *x;
}

// Roots of a monic f of degree 5..kMaxDeg with f(0) != 0. The roots are distinct elements of
// GF(2^13) iff z^(2^13) = z mod f; then gcd(h, Tr(alpha^j z) mod h) splits any factor h whose
// roots differ in trace bit j, and a basis of 13 such bits tells every pair of roots apart.
int roots_trace(const Field& f, const Poly& fp, std::uint32_t* out) {
  using Logs = std::array<std::uint16_t, kSlots>;
  Logs zero_logs{};
  zero_logs.fill(kLogZero);
  const int d = fp.deg;
  if (d < 5 || d > kMaxDeg) return -1;  // the bound also keeps every index below in range
  const int jlo = (d + 1) / 2;
  const int rows = d - jlo;
  // qr[j - jlo] = logs of z^(2j) mod f: squaring mod f is then one product per row j >= jlo,
  // the lower rows being plain shifts. Rows are used four at a time, the spare ones log 0.
  std::array<Logs, kMaxDeg / 2 + 3> qr;
  qr.fill(zero_logs);
  Logs lf = zero_logs;  // f_k, and f_(k-1) one slot up
  Logs lf1 = zero_logs;
  for (int k = 0; k < d; ++k) lf[k] = f.log[fp.c[k]];
  for (int k = 1; k < d; ++k) lf1[k] = lf[k - 1];
  std::array<std::uint32_t, kSlots> p{};
  // p = p z^2 mod f = p z^2 - (p_(d-2) + p_(d-1) f_(d-1)) f - p_(d-1) z f, with z^d = f here.
  const auto times_z2 = [&] {
    const std::uint32_t t1 = p[d - 1];
    const std::uint32_t t0 = p[d - 2] ^ mul(f, t1, fp.c[d - 1]);
    for (int k = d - 1; k > 1; --k) p[k] = p[k - 2];
    p[1] = 0;
    p[0] = 0;
    mul_add2(f, p.data(), f.log[t0], lf.data(), f.log[t1], lf1.data(), d);
  };

  // z^(2^i) mod f: plain monomials while 2^i < d, then the row z^(2 2^(i-1)) of the table,
  // then repeated squaring. lz holds the logs of its coefficients, mono the exponent of the
  // monomial ones.
  std::array<Logs, kM> lz;
  lz.fill(zero_logs);
  std::array<int, kM> mono{};
  int first = 0;
  while ((1 << first) < d) {
    mono[first] = 1 << first;
    ++first;
  }
  std::array<std::uint32_t, kSlots> z{};
  for (int k = 0; k < d; ++k) p[k] = fp.c[k];  // z^d mod f
  if (2 * jlo > d) {
    // z^(d+1) = z f_low + f_(d-1) f_low
    const std::uint32_t top = p[d - 1];
    for (int k = d - 1; k > 0; --k) p[k] = p[k - 1] ^ mul(f, top, fp.c[k]);
    p[0] = mul(f, top, fp.c[0]);
  }
  for (int j = jlo; j < d; ++j) {
    for (int k = 0; k < d; ++k) qr[j - jlo][k] = f.log[p[k]];
    if (j == 1 << (first - 1)) z = p;
    if (j + 1 < d) times_z2();
  }
  Logs lcur = zero_logs;  // logs of z, the current power
  for (int i = first;; ++i) {
    for (int k = 0; k < d; ++k) lcur[k] = f.log[z[k]];
    if (i == kM) break;
    mono[i] = -1;
    lz[i] = lcur;
    // z^2 = sum of z_j^2 z^(2j): squares of logs, doubled.
    const auto twice = [&](int j) -> std::size_t {
      const std::size_t l = lcur[j];
      return l == kLogZero ? kLogZero : (2 * l) % kN;
    };
    p = {};
    for (int j = 0; j < jlo; ++j) p[2 * j] = f.alog[twice(j)];
    for (int j = 0; j < rows; j += 4) {
      std::array<std::size_t, 4> a{};
      std::array<const std::uint16_t*, 4> x{};
      for (int r = 0; r < 4; ++r) {
        a[r] = j + r < rows ? twice(jlo + j + r) : kLogZero;
        x[r] = qr[j + r].data();
      }
      mul_add4(f, p.data(), a.data(), x.data(), d);
    }
    z = p;
  }
  for (int k = 0; k < d; ++k) {
    if (z[k] != (k == 1 ? 1u : 0u)) return -1;
  }

  // Tr(alpha^j z) mod f = sum over i of alpha^(j 2^i) z^(2^i), built per trace bit on demand.
  std::array<Poly, kM> tr{};
  std::array<bool, kM> have{};
  const auto trace = [&](int j) -> const Poly& {
    if (!have[j]) {
      Poly& t = tr[j];
      std::array<std::size_t, kM> lb{};  // log alpha^(j 2^i)
      lb[0] = static_cast<std::uint32_t>(j);
      for (int i = 1; i < kM; ++i) lb[i] = (2 * lb[i - 1]) % kN;
      for (int i = 0; i < first; ++i) t.c[mono[i]] ^= f.alog[lb[i]];
      for (int i = first; i < kM; i += 4) {
        std::array<std::size_t, 4> a{};
        std::array<const std::uint16_t*, 4> x{};
        for (int r = 0; r < 4; ++r) {
          a[r] = i + r < kM ? lb[i + r] : kLogZero;
          x[r] = i + r < kM ? lz[i + r].data() : zero_logs.data();
        }
        mul_add4(f, t.c.data(), a.data(), x.data(), d);
      }
      t.c[d] = 0;
      t.deg = d - 1;
      trim(t);
      have[j] = true;
    }
    return tr[j];
  };

  // Each factor still to split carries Tr(alpha^bit z) reduced modulo itself. A parent
  // reduces the next trace once and its children reduce that further: shorter divisions
  // than each child reducing the full trace.
  struct Node {
    Poly p;
    Poly t;
    int bit;
  };
  std::array<Node, kMaxDeg> stack{};
  int sp = 0;
  stack[sp++] = Node{fp, trace(0), 0};
  int n = 0;
  while (sp > 0) {
    --sp;
    const Poly p = stack[sp].p;
    const Poly t = stack[sp].t;
    const int next = stack[sp].bit + 1;
    Poly g = poly_gcd(f, p, t);
    // Past the last trace bit a factor left to split has no distinct roots of the field.
    if (g.deg <= 0 || g.deg == p.deg) {
      if (next == kM) return -1;
      Poly r = trace(next);
      poly_mod(f, r, p);
      stack[sp++] = Node{p, r, next};
      continue;
    }
    Poly q = p;
    Poly quot{};
    poly_mod(f, q, g, &quot);
    Poly r{};
    if (g.deg > 4 || quot.deg > 4) {
      if (next == kM) return -1;
      r = trace(next);
      poly_mod(f, r, p);
    }
    for (const Poly* h : {&g, &quot}) {
      if (h->deg <= 4) {
        const int k = roots_small(f, h->c.data(), h->deg, out + n);
        if (k < 0) return -1;
        n += k;
      } else {
        Node& child = stack[sp++];
        child.p = *h;
        child.t = r;
        poly_mod(f, child.t, *h);
        child.bit = next;
      }
    }
  }
  return n;
}

// --- The codes ------------------------------------------------------------------------

template <int T, int DataBytes>
struct Code {
  static constexpr int kT = T;
  static constexpr int kDataBytes = DataBytes;
  static constexpr int kDeg = kM * T;  // generator degree = parity bits
  static constexpr int kParityBytes = (kDeg + 7) / 8;
  static constexpr int kWords = (kDeg + 63) / 64;
  static constexpr int kBits = 8 * DataBytes + kDeg;  // shortened codeword length
  // Syndrome tables map chunks of the remainder: bytes while they stay small, nibbles for t=24.
  static constexpr int kChunkBits = T <= 4 ? 8 : 4;
  static constexpr int kChunks = (kDeg + kChunkBits - 1) / kChunkBits;
  static constexpr int kSynWords = (T + 3) / 4;  // odd syndromes, four 16-bit lanes a word
  static_assert(DataBytes % 8 == 0, "data is fed 64 bits at a time");
  static_assert(T <= kMaxDeg, "locator degree bound");
};
using Code4 = Code<4, 512>;
using Code24 = Code<24, 256>;

// Remainder of degree < kDeg, left-justified: bit 63 of word 0 is x^(kDeg-1).
template <class C>
using Rem = std::array<std::uint64_t, C::kWords>;

// Two remainder words side by side. A GCC vector type: SSE2 on x86-64, lowered to plain word
// operations on targets without vectors.
using Pair = std::uint64_t __attribute__((vector_size(16)));
struct Empty {};

template <class C>
struct Tables {
  // The remainder update for 64 fed bits is (u x^kDeg) mod g = xor over the bytes of u of
  // (v x^(8k)) x^kDeg mod g, byte k counted from the last. hi holds word 0 of it, which alone
  // feeds the next step; lo the remaining words, as pairs.
  std::array<std::array<std::uint64_t, 256>, 8> hi;
  std::conditional_t<(C::kWords > 1),
                     std::array<std::array<std::array<Pair, C::kWords / 2>, 256>, 8>, Empty>
      lo;
  // For a one-word remainder, two updates at once: hi2(u) = hi(hi(u)), so the chain from one
  // step to the next runs through every other fed word only.
  std::conditional_t<C::kWords == 1, std::array<std::array<std::uint64_t, 256>, 8>, Empty> hi2;
  // syn[c][v]: the odd syndromes S1, S3, .. of chunk c (from the top) of a remainder being v,
  // four 16-bit lanes a word; in pairs of words when there are several.
  using SynEntry = std::conditional_t<(C::kSynWords > 1), std::array<Pair, C::kSynWords / 2>,
                                      std::array<std::uint64_t, 1>>;
  std::array<std::array<SynEntry, (1 << C::kChunkBits)>, C::kChunks> syn;
};

inline std::uint64_t update(const std::array<std::array<std::uint64_t, 256>, 8>& t,
                            std::uint64_t u) {
  return ((t[0][u & 0xff] ^ t[1][(u >> 8) & 0xff]) ^
          (t[2][(u >> 16) & 0xff] ^ t[3][(u >> 24) & 0xff])) ^
         ((t[4][(u >> 32) & 0xff] ^ t[5][(u >> 40) & 0xff]) ^
          (t[6][(u >> 48) & 0xff] ^ t[7][u >> 56]));
}

template <class C>
void set_coef(Rem<C>& r, int p) {
  const int idx = C::kDeg - 1 - p;
  r[idx / 64] |= std::uint64_t{1} << (63 - idx % 64);
}

template <class C>
Tables<C> make_tables() {
  const Field& f = field();
  // g = product of the minimal polynomials of alpha^1, alpha^3, .., alpha^(2t-1), as bits.
  std::array<std::uint64_t, C::kWords + 1> g{};
  g[0] = 1;
  int deg = 0;
  for (int j = 1; j < 2 * C::kT; j += 2) {
    // Minimal polynomial of alpha^j: product of (z + alpha^(j 2^k)) over its conjugates.
    std::array<std::uint32_t, kM + 1> m{};
    m[0] = 1;
    int dm = 0;
    std::uint32_t e = static_cast<std::uint32_t>(j);
    do {
      const std::uint32_t root = f.alog[e];
      for (int k = dm + 1; k > 0; --k) m[k] = m[k - 1] ^ mul(f, m[k], root);
      m[0] = mul(f, m[0], root);
      ++dm;
      e = (2 * e) % kN;
    } while (e != static_cast<std::uint32_t>(j));
    std::array<std::uint64_t, C::kWords + 1> prod{};
    for (int k = 0; k <= dm; ++k) {
      if (m[k] == 0) continue;
      for (int b = 0; b <= deg; ++b) {
        if ((g[b / 64] >> (b % 64)) & 1) prod[(b + k) / 64] ^= std::uint64_t{1} << ((b + k) % 64);
      }
    }
    g = prod;
    deg += dm;
  }
  Tables<C> t{};
  if (deg != C::kDeg) return t;  // cannot happen for these codes; the known answers catch it
  Rem<C> low{};
  for (int p = 0; p < C::kDeg; ++p) {
    if ((g[p / 64] >> (p % 64)) & 1) set_coef<C>(low, p);
  }
  std::array<Rem<C>, 64> x{};  // x[i] = x^(kDeg + i) mod g
  x[0] = low;
  for (int i = 1; i < 64; ++i) {
    Rem<C> r = x[i - 1];
    const bool carry = (r[0] >> 63) != 0;
    for (int w = 0; w < C::kWords; ++w) {
      r[w] = (r[w] << 1) | (w + 1 < C::kWords ? r[w + 1] >> 63 : 0);
    }
    if (carry) {
      for (int w = 0; w < C::kWords; ++w) r[w] ^= low[w];
    }
    x[i] = r;
  }
  for (int k = 0; k < 8; ++k) {
    std::array<Rem<C>, 256> row{};
    for (int v = 1; v < 256; ++v) {
      const int low_bit = __builtin_ctz(static_cast<unsigned>(v));
      for (int w = 0; w < C::kWords; ++w) row[v][w] = row[v & (v - 1)][w] ^ x[8 * k + low_bit][w];
    }
    for (int v = 0; v < 256; ++v) {
      t.hi[k][v] = row[v][0];
      if constexpr (C::kWords > 1) {
        for (int w = 1; w < C::kWords; w += 2) t.lo[k][v][w / 2] = Pair{row[v][w], row[v][w + 1]};
      }
    }
  }
  if constexpr (C::kWords == 1) {
    for (int k = 0; k < 8; ++k) {
      for (int v = 0; v < 256; ++v) {
        t.hi2[k][v] = update(t.hi, update(t.hi, std::uint64_t(v) << (8 * k)));
      }
    }
  }
  for (int c = 0; c < C::kChunks; ++c) {
    for (int v = 1; v < (1 << C::kChunkBits); ++v) {
      const int b = __builtin_ctz(static_cast<unsigned>(v));
      auto& s = t.syn[c][v];
      s = t.syn[c][v & (v - 1)];
      const int idx = c * C::kChunkBits + (C::kChunkBits - 1 - b);
      if (idx >= C::kDeg) continue;
      const std::uint32_t p = static_cast<std::uint32_t>(C::kDeg - 1 - idx);
      for (int i = 0; i < C::kT; ++i) {
        const std::uint32_t e = ((2 * i + 1) * p) % kN;
        const std::uint64_t lane = std::uint64_t{f.alog[e]} << (16 * (i % 4));
        if constexpr (C::kSynWords > 1) {
          s[i / 8][(i / 4) % 2] ^= lane;
        } else {
          s[0] ^= lane;
        }
      }
    }
  }
  return t;
}

template <class C>
const Tables<C>& tables() {
  static const Tables<C> t = make_tables<C>();
  return t;
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
         std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
         std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

template <class C>
Rem<C> remainder(const Tables<C>& t, const std::uint8_t* data) {
  if constexpr (C::kWords == 1) {
    static_assert(C::kDataBytes % 16 == 0, "data is fed 128 bits at a time");
    std::uint64_t r = 0;
    for (int i = 0; i < C::kDataBytes; i += 16) {
      r = update(t.hi2, r ^ load_be64(data + i)) ^ update(t.hi, load_be64(data + i + 8));
    }
    return Rem<C>{r};
  } else {
    static_assert(C::kWords == 5, "written out for a remainder of five words");
    std::uint64_t r0 = 0;
    Pair a{0, 0};  // words 1, 2
    Pair b{0, 0};  // words 3, 4
    for (int i = 0; i < C::kDataBytes; i += 8) {
      const std::uint64_t u = r0 ^ load_be64(data + i);
      r0 = a[0] ^ update(t.hi, u);
      const auto& l0 = t.lo[0][u & 0xff];
      const auto& l1 = t.lo[1][(u >> 8) & 0xff];
      const auto& l2 = t.lo[2][(u >> 16) & 0xff];
      const auto& l3 = t.lo[3][(u >> 24) & 0xff];
      const auto& l4 = t.lo[4][(u >> 32) & 0xff];
      const auto& l5 = t.lo[5][(u >> 40) & 0xff];
      const auto& l6 = t.lo[6][(u >> 48) & 0xff];
      const auto& l7 = t.lo[7][u >> 56];
      const Pair na = ((l0[0] ^ l1[0]) ^ (l2[0] ^ l3[0])) ^ ((l4[0] ^ l5[0]) ^ (l6[0] ^ l7[0]));
      const Pair nb = ((l0[1] ^ l1[1]) ^ (l2[1] ^ l3[1])) ^ ((l4[1] ^ l5[1]) ^ (l6[1] ^ l7[1]));
      a = na ^ Pair { a[1], b[0] };
      b = nb ^ Pair { b[1], 0 };
    }
    return Rem<C>{r0, a[0], a[1], b[0], b[1]};
  }
}

template <class C>
void encode(const std::uint8_t* data, std::uint8_t* parity) {
  const Rem<C> r = remainder<C>(tables<C>(), data);
  for (int j = 0; j < C::kParityBytes; ++j) {
    parity[j] = static_cast<std::uint8_t>(r[j / 8] >> (56 - 8 * (j % 8)));
  }
}

template <class C>
int decode(const std::uint8_t* data, const std::uint8_t* parity, std::uint32_t* positions) {
  const Tables<C>& t = tables<C>();
  Rem<C> r = remainder<C>(t, data);
  Rem<C> got{};
  for (int j = 0; j < C::kParityBytes; ++j) {
    got[j / 8] |= std::uint64_t{parity[j]} << (56 - 8 * (j % 8));
  }
  constexpr int kLastBits = C::kDeg - 64 * (C::kWords - 1);
  got[C::kWords - 1] &= ~std::uint64_t{0} << (64 - kLastBits);
  std::uint64_t any = 0;
  for (int w = 0; w < C::kWords; ++w) {
    r[w] ^= got[w];
    any |= r[w];
  }
  if (any == 0) return 0;

  // The remainder of the received word is that of the error pattern: S_j = r(alpha^j).
  std::array<std::uint64_t, C::kSynWords> acc{};
  const auto chunk = [&](int c) {
    const int bit = c * C::kChunkBits;
    return static_cast<unsigned>(r[bit / 64] >> (64 - C::kChunkBits - bit % 64)) &
           ((1u << C::kChunkBits) - 1);
  };
  if constexpr (C::kSynWords == 1) {
    for (int c = 0; c < C::kChunks; ++c) acc[0] ^= t.syn[c][chunk(c)][0];
  } else {
    static_assert(C::kSynWords == 6, "written out for three pairs");
    Pair a0{0, 0};
    Pair a1{0, 0};
    Pair a2{0, 0};
    for (int c = 0; c < C::kChunks; ++c) {
      const auto& e = t.syn[c][chunk(c)];
      a0 ^= e[0];
      a1 ^= e[1];
      a2 ^= e[2];
    }
    acc = {a0[0], a0[1], a1[0], a1[1], a2[0], a2[1]};
  }
  const Field& f = field();
  std::array<std::size_t, 2 * C::kT + 1> ls{};  // log S_j
  for (int i = 0; i < C::kT; ++i) ls[2 * i + 1] = f.log[(acc[i / 4] >> (16 * (i % 4))) & 0xffff];
  for (int j = 2; j <= 2 * C::kT; j += 2) {
    // S_2j = S_j^2.
    ls[j] = ls[j / 2] == kLogZero ? kLogZero : (2 * ls[j / 2]) % kN;
  }

  // Berlekamp-Massey; for binary codes every second discrepancy is zero and is skipped. The
  // locator is kept in values and logs, the previous one in logs only.
  std::array<std::uint32_t, 2 * C::kT + 2> lam{};
  std::array<std::uint16_t, 2 * C::kT + 2> llam;
  std::array<std::uint16_t, 2 * C::kT + 2> lprev;
  llam.fill(kLogZero);
  lam[0] = 1;
  llam[0] = 0;
  lprev = llam;
  int len = 0;
  int prev_len = 0;
  int shift = 1;
  std::size_t lb = 0;  // log of the discrepancy at the last length change
  for (int n = 0; n < 2 * C::kT; n += 2) {
    std::uint32_t d = f.alog[ls[n + 1]];
    for (int i = 1; i <= len; ++i) d ^= f.alog[llam[i] + ls[n + 1 - i]];
    if (d == 0) {
      shift += 2;
      continue;
    }
    const std::size_t ld = f.log[d];
    std::size_t lc = ld + kN - lb;
    if (lc >= kN) lc -= kN;
    const bool grow = 2 * len <= n;
    const auto old = llam;
    for (int i = 0; i <= prev_len; ++i) {
      const int k = i + shift;
      lam[k] ^= f.alog[lc + lprev[i]];
      llam[k] = f.log[lam[k]];
    }
    if (grow) {
      lprev = old;
      prev_len = len;
      len = n + 1 - len;
      lb = ld;
      shift = 2;
      if (len > C::kT) return kBchUncorrectable;
    } else {
      shift += 2;
    }
  }
  if (lam[len] == 0) return kBchUncorrectable;

  // The roots of z^len lam(1/z) are the error locators alpha^e.
  std::array<std::uint32_t, kBchMaxT> roots{};
  int n = -1;
  if (C::kT <= 4 || len <= 4) {
    std::array<std::uint32_t, 5> c{};
    for (int k = 0; k <= len; ++k) c[k] = lam[len - k];
    n = roots_small(f, c.data(), len, roots.data());
  } else if constexpr (C::kT > 4) {
    Poly p{};
    p.deg = len;
    for (int k = 0; k <= len; ++k) p.c[k] = lam[len - k];
    n = roots_trace(f, p, roots.data());
  }
  if (n != len) return kBchUncorrectable;

  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = f.log[roots[i]];
    if (e >= static_cast<std::uint32_t>(C::kBits)) return kBchUncorrectable;
    // Degree e sits at bit s of the step, counted MSB first.
    const std::uint32_t s = C::kBits - 1 - e;
    std::uint32_t pos = (s & ~7u) + (7 - (s & 7)) + 1;
    int k = i;
    for (; k > 0 && positions[k - 1] > pos; --k) positions[k] = positions[k - 1];
    positions[k] = pos;
  }
  return n;
}

}  // namespace

void bch_encode(BchCode code, const std::uint8_t* data, std::uint8_t* parity) {
  if (code == BchCode::t4_512) {
    encode<Code4>(data, parity);
  } else {
    encode<Code24>(data, parity);
  }
}

int bch_decode(BchCode code, const std::uint8_t* data, const std::uint8_t* parity,
               std::uint32_t* positions) {
  if (code == BchCode::t4_512) return decode<Code4>(data, parity, positions);
  return decode<Code24>(data, parity, positions);
}

}  // namespace sim
