#include "sim/bch_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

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
  // y = xor of quad[i] over the set bits i of c solves y^2 + y = c whenever Tr(c) = 0.
  std::array<std::uint16_t, kM> quad;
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
  // Tr(1) = 1 for odd m, so c + Tr(c) always has trace 0 and a preimage under y^2 + y.
  std::array<std::uint16_t, kN + 1> pre{};
  for (std::uint32_t y = 0; y <= kN; ++y) {
    const std::uint32_t sq = y == 0 ? 0 : f.alog[2u * f.log[y]];
    pre[sq ^ y] = static_cast<std::uint16_t>(y);
  }
  for (int i = 0; i < kM; ++i) {
    std::uint32_t tr = 0;
    std::uint32_t v = 1u << i;
    for (int k = 0; k < kM; ++k) {
      tr ^= v;
      v = f.alog[2u * f.log[v]];
    }
    f.quad[i] = pre[(1u << i) ^ tr];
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
inline std::uint32_t sqr(const Field& f, std::uint32_t a) { return f.alog[2u * f.log[a]]; }
// a / b for b != 0.
inline std::uint32_t dvd(const Field& f, std::uint32_t a, std::uint32_t b) {
  return f.alog[f.log[a] + kN - f.log[b]];
}
inline std::uint32_t inv(const Field& f, std::uint32_t b) { return f.alog[kN - f.log[b]]; }
// sqrt(alpha^k) = alpha^(k * 2^12), as 2 * 2^12 = 1 mod n.
inline std::uint32_t sqroot(const Field& f, std::uint32_t a) {
  return a == 0 ? 0 : f.alog[(f.log[a] * 4096u) % kN];
}

// --- Roots of low degree in closed form --------------------------------------------------

// Solutions of z^4 + p z^2 + q z = r (a GF(2)-linear map of z plus a constant) by elimination
// on its 13x13 bit matrix. Writes the solution coset to out and returns its size (0 if none).
int solve_affine(const Field& f, std::uint32_t p, std::uint32_t q, std::uint32_t r,
                 std::uint32_t* out) {
  std::array<std::uint16_t, kM> piv{};  // reduced column whose top bit is the index
  std::array<std::uint16_t, kM> pmask{};
  std::array<std::uint16_t, kM> kernel{};
  int nk = 0;
  const std::uint32_t lp = f.log[p];
  const std::uint32_t lq = f.log[q];
  for (int i = 0; i < kM; ++i) {
    std::uint32_t v = f.alog[4 * i] ^ f.alog[lp + 2 * i] ^ f.alog[lq + i];
    std::uint32_t mask = 1u << i;
    while (v != 0) {
      const int b = 31 - __builtin_clz(v);
      if (piv[b] == 0) {
        piv[b] = static_cast<std::uint16_t>(v);
        pmask[b] = static_cast<std::uint16_t>(mask);
        break;
      }
      v ^= piv[b];
      mask ^= pmask[b];
    }
    if (v == 0) kernel[nk++] = static_cast<std::uint16_t>(mask);
  }
  // A nonzero polynomial of degree 4 has at most 4 roots.
  if (nk > 2) return 0;
  std::uint32_t v = r;
  std::uint32_t z = 0;
  while (v != 0) {
    const int b = 31 - __builtin_clz(v);
    if (piv[b] == 0) return 0;
    v ^= piv[b];
    z ^= pmask[b];
  }
  out[0] = z;
  int n = 1;
  for (int k = 0; k < nk; ++k) {
    for (int j = 0; j < n; ++j) out[n + j] = out[j] ^ kernel[k];
    n *= 2;
  }
  return n;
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
      const std::uint32_t k = dvd(f, c[0], sqr(f, a));
      std::uint32_t y = 0;
      for (std::uint32_t bits = k; bits != 0; bits &= bits - 1) y ^= f.quad[__builtin_ctz(bits)];
      if ((sqr(f, y) ^ y) != k) return -1;  // trace 1: no root in the field
      out[0] = mul(f, a, y);
      out[1] = out[0] ^ a;
      return 2;
    }
    case 3: {
      // (z + a)(z^3 + a z^2 + b z + c) = z^4 + (a^2 + b) z^2 + (ab + c) z + ac is affine. Three
      // distinct roots sum to a, so a is never one of them: the cubic splits iff the quartic
      // has four solutions, a among them.
      const std::uint32_t a = c[2];
      const std::uint32_t b = c[1];
      std::array<std::uint32_t, 4> s{};
      if (solve_affine(f, sqr(f, a) ^ b, mul(f, a, b) ^ c[0], mul(f, a, c[0]), s.data()) != 4) {
        return -1;
      }
      int n = 0;
      for (const std::uint32_t z : s) {
        if (z != a) out[n++] = z;
      }
      return n == 3 ? 3 : -1;
    }
    case 4: {
      const std::uint32_t a = c[3];
      std::array<std::uint32_t, 4> s{};
      if (a == 0) {
        if (solve_affine(f, c[2], c[1], c[0], s.data()) != 4) return -1;
        for (int i = 0; i < 4; ++i) out[i] = s[i];
        return 4;
      }
      // z = y + e with e^2 = c1 / a removes the linear term; y = 1 / w then makes it affine
      // in w: w^4 + (b'/d') w^2 + (a/d') w = 1/d'.
      const std::uint32_t e = sqroot(f, dvd(f, c[1], a));
      const std::uint32_t e2 = sqr(f, e);
      const std::uint32_t b2 = mul(f, a, e) ^ c[2];
      const std::uint32_t d2 =
          sqr(f, e2) ^ mul(f, a, mul(f, e2, e)) ^ mul(f, c[2], e2) ^ mul(f, c[1], e) ^ c[0];
      if (d2 == 0) return -1;  // y = 0 is a double root
      if (solve_affine(f, dvd(f, b2, d2), dvd(f, a, d2), inv(f, d2), s.data()) != 4) return -1;
      for (int i = 0; i < 4; ++i) out[i] = inv(f, s[i]) ^ e;
      return 4;
    }
    default:
      return -1;
  }
}

// --- Roots of higher degree: Berlekamp's trace algorithm ---------------------------------

constexpr int kMaxDeg = kBchMaxT;

struct Poly {
  std::array<std::uint32_t, kMaxDeg + 1> c;
  int deg;
};

void trim(Poly& p) {
  while (p.deg >= 0 && p.c[p.deg] == 0) --p.deg;
}

void make_monic(const Field& f, Poly& p) {
  const std::uint32_t li = kN - f.log[p.c[p.deg]];
  for (int k = 0; k < p.deg; ++k) p.c[k] = f.alog[f.log[p.c[k]] + li];
  p.c[p.deg] = 1;
}

// a mod b, b monic of degree >= 1.
void poly_mod(const Field& f, Poly& a, const Poly& b) {
  std::array<std::uint32_t, kMaxDeg> lb{};
  for (int k = 0; k < b.deg; ++k) lb[k] = f.log[b.c[k]];
  for (int i = a.deg; i >= b.deg; --i) {
    const std::uint32_t lq = f.log[a.c[i]];
    a.c[i] = 0;
    for (int k = 0; k < b.deg; ++k) a.c[i - b.deg + k] ^= f.alog[lq + lb[k]];
  }
  if (a.deg >= b.deg) a.deg = b.deg - 1;
  trim(a);
}

// Monic gcd of a (monic) and b.
Poly poly_gcd(const Field& f, Poly a, Poly b) {
  trim(b);
  while (b.deg >= 0) {
    make_monic(f, b);
    if (b.deg == 0) return b;
    poly_mod(f, a, b);
    const Poly t = a;
    a = b;
    b = t;
  }
  return a;
}

// a / b for b monic dividing a.
Poly poly_div(const Field& f, Poly a, const Poly& b) {
  Poly q{};
  q.deg = a.deg - b.deg;
  std::array<std::uint32_t, kMaxDeg> lb{};
  for (int k = 0; k < b.deg; ++k) lb[k] = f.log[b.c[k]];
  for (int i = a.deg; i >= b.deg; --i) {
    const std::uint32_t qc = a.c[i];
    q.c[i - b.deg] = qc;
    const std::uint32_t lq = f.log[qc];
    for (int k = 0; k < b.deg; ++k) a.c[i - b.deg + k] ^= f.alog[lq + lb[k]];
  }
  return q;
}

// Roots of a monic f of degree 5..kMaxDeg with f(0) != 0. The roots are distinct elements of
// GF(2^13) iff z^(2^13) = z mod f; then gcd(h, Tr(alpha^j z) mod h) splits any factor h whose
// roots differ in trace bit j, and a basis of 13 such bits tells every pair of roots apart.
int roots_trace(const Field& f, const Poly& fp, std::uint32_t* out) {
  const int d = fp.deg;
  const int jlo = (d + 1) / 2;
  // qt[k][j - jlo] = log of coefficient k of z^(2j) mod f: squaring mod f is then one
  // product per row j >= jlo, the lower rows being plain shifts.
  std::array<std::array<std::uint16_t, kMaxDeg / 2>, kMaxDeg> qt{};
  std::array<std::uint32_t, kMaxDeg> lf{};
  for (int k = 0; k < d; ++k) lf[k] = f.log[fp.c[k]];
  std::array<std::uint32_t, kMaxDeg> p{};
  const auto times_z = [&] {
    const std::uint32_t lt = f.log[p[d - 1]];
    for (int k = d - 1; k > 0; --k) p[k] = p[k - 1] ^ f.alog[lt + lf[k]];
    p[0] = f.alog[lt + lf[0]];
  };
  for (int k = 0; k < d; ++k) p[k] = fp.c[k];  // z^d mod f
  if (2 * jlo > d) times_z();
  for (int j = jlo; j < d; ++j) {
    for (int k = 0; k < d; ++k) qt[k][j - jlo] = f.log[p[k]];
    times_z();
    times_z();
  }

  // lz[i][k] = log of coefficient k of z^(2^i) mod f.
  std::array<std::array<std::uint16_t, kMaxDeg>, kM> lz{};
  std::array<std::uint32_t, kMaxDeg> z{};
  z[1] = 1;
  for (int i = 0;; ++i) {
    if (i < kM) {
      for (int k = 0; k < d; ++k) lz[i][k] = f.log[z[k]];
    }
    if (i == kM) break;
    std::array<std::uint32_t, kMaxDeg / 2> sl{};
    for (int j = jlo; j < d; ++j) {
      const std::uint32_t l = f.log[z[j]];
      sl[j - jlo] = l == kLogZero ? kLogZero : (2 * l) % kN;
    }
    const int rows = d - jlo;
    for (int k = 0; k < d; ++k) {
      std::uint32_t acc = (k % 2 == 0 && k / 2 < jlo) ? sqr(f, z[k / 2]) : 0;
      for (int j = 0; j < rows; ++j) acc ^= f.alog[sl[j] + qt[k][j]];
      p[k] = acc;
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
      t.deg = d - 1;
      std::uint32_t lb = static_cast<std::uint32_t>(j);
      for (int k = 0; k < d; ++k) t.c[k] = 0;
      for (int i = 0; i < kM; ++i) {
        for (int k = 0; k < d; ++k) t.c[k] ^= f.alog[lb + lz[i][k]];
        lb = (2 * lb) % kN;
      }
      trim(t);
      have[j] = true;
    }
    return tr[j];
  };

  struct Node {
    Poly p;
    int bit;
  };
  std::array<Node, kMaxDeg> stack{};
  int sp = 0;
  stack[sp++] = Node{fp, 0};
  int n = 0;
  while (sp > 0) {
    const Node node = stack[--sp];
    if (node.p.deg <= 4) {
      const int k = roots_small(f, node.p.c.data(), node.p.deg, out + n);
      if (k < 0) return -1;
      n += k;
      continue;
    }
    if (node.bit == kM) return -1;
    Poly r = trace(node.bit);
    if (r.deg >= node.p.deg) poly_mod(f, r, node.p);
    const Poly g = poly_gcd(f, node.p, r);
    if (g.deg <= 0 || g.deg == node.p.deg) {
      stack[sp++] = Node{node.p, node.bit + 1};
    } else {
      stack[sp++] = Node{g, node.bit + 1};
      stack[sp++] = Node{poly_div(f, node.p, g), node.bit + 1};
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

template <class C>
struct Tables {
  // enc[k][v] = (v x^(8k)) x^kDeg mod g: the remainder update for 64 fed bits, byte k of them
  // counted from the last.
  std::array<std::array<Rem<C>, 256>, 8> enc;
  // syn[c][v]: the odd syndromes S1, S3, .. of chunk c (from the top) of a remainder being v.
  std::array<std::array<std::array<std::uint64_t, C::kSynWords>, (1 << C::kChunkBits)>,
             C::kChunks>
      syn;
};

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
    for (int v = 1; v < 256; ++v) {
      const int low_bit = __builtin_ctz(static_cast<unsigned>(v));
      const Rem<C>& a = t.enc[k][v & (v - 1)];
      for (int w = 0; w < C::kWords; ++w) t.enc[k][v][w] = a[w] ^ x[8 * k + low_bit][w];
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
        s[i / 4] ^= std::uint64_t{f.alog[e]} << (16 * (i % 4));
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

// Word w of the remainder after 64 bits moved out of word 0.
template <class C, std::size_t W>
inline std::uint64_t shifted(const Rem<C>& r) {
  if constexpr (W + 1 < C::kWords) {
    return r[W + 1];
  } else {
    return 0;
  }
}

// Written out word by word: the remainder is a chain through every fed word, so it has to
// stay in registers with the eight lookups side by side.
template <class C, std::size_t... W>
Rem<C> remainder(const Tables<C>& t, const std::uint8_t* data, std::index_sequence<W...>) {
  Rem<C> r{};
  for (int i = 0; i < C::kDataBytes; i += 8) {
    const std::uint64_t u = r[0] ^ load_be64(data + i);
    const Rem<C>& e0 = t.enc[0][u & 0xff];
    const Rem<C>& e1 = t.enc[1][(u >> 8) & 0xff];
    const Rem<C>& e2 = t.enc[2][(u >> 16) & 0xff];
    const Rem<C>& e3 = t.enc[3][(u >> 24) & 0xff];
    const Rem<C>& e4 = t.enc[4][(u >> 32) & 0xff];
    const Rem<C>& e5 = t.enc[5][(u >> 40) & 0xff];
    const Rem<C>& e6 = t.enc[6][(u >> 48) & 0xff];
    const Rem<C>& e7 = t.enc[7][u >> 56];
    r = Rem<C>{(shifted<C, W>(r) ^ ((e0[W] ^ e1[W]) ^ (e2[W] ^ e3[W])) ^
                ((e4[W] ^ e5[W]) ^ (e6[W] ^ e7[W])))...};
  }
  return r;
}

template <class C>
Rem<C> remainder(const Tables<C>& t, const std::uint8_t* data) {
  return remainder<C>(t, data, std::make_index_sequence<C::kWords>{});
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
  for (int c = 0; c < C::kChunks; ++c) {
    const int bit = c * C::kChunkBits;
    const unsigned v = static_cast<unsigned>(r[bit / 64] >> (64 - C::kChunkBits - bit % 64)) &
                       ((1u << C::kChunkBits) - 1);
    for (int w = 0; w < C::kSynWords; ++w) acc[w] ^= t.syn[c][v][w];
  }
  const Field& f = field();
  std::array<std::uint32_t, 2 * C::kT + 1> ls{};  // log S_j
  for (int i = 0; i < C::kT; ++i) ls[2 * i + 1] = f.log[(acc[i / 4] >> (16 * (i % 4))) & 0xffff];
  for (int j = 2; j <= 2 * C::kT; j += 2) {
    // S_2j = S_j^2.
    ls[j] = ls[j / 2] == kLogZero ? kLogZero : (2 * ls[j / 2]) % kN;
  }

  // Berlekamp-Massey; for binary codes every second discrepancy is zero and is skipped.
  std::array<std::uint32_t, 2 * C::kT + 2> lam{};
  std::array<std::uint32_t, 2 * C::kT + 2> prev{};
  lam[0] = 1;
  prev[0] = 1;
  int len = 0;
  int prev_len = 0;
  int shift = 1;
  std::uint32_t lb = 0;  // log of the discrepancy at the last length change
  for (int n = 0; n < 2 * C::kT; n += 2) {
    std::uint32_t d = f.alog[ls[n + 1]];
    for (int i = 1; i <= len; ++i) d ^= f.alog[f.log[lam[i]] + ls[n + 1 - i]];
    if (d == 0) {
      shift += 2;
      continue;
    }
    const std::uint32_t ld = f.log[d];
    std::uint32_t lc = ld + kN - lb;
    if (lc >= kN) lc -= kN;
    if (2 * len <= n) {
      const auto old = lam;
      for (int i = 0; i <= prev_len; ++i) lam[i + shift] ^= f.alog[lc + f.log[prev[i]]];
      prev = old;
      prev_len = len;
      len = n + 1 - len;
      lb = ld;
      shift = 2;
      if (len > C::kT) return kBchUncorrectable;
    } else {
      for (int i = 0; i <= prev_len; ++i) lam[i + shift] ^= f.alog[lc + f.log[prev[i]]];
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
