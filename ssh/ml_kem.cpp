/*
 * Carries out ML-KEM in three layers: polynomial arithmetic modulo q, a public-key encryption
 * built on it, and the key encapsulation that hashes around that encryption. Short seeds are
 * expanded into a matrix and small noise polynomials; decapsulation decrypts, encrypts the result
 * again and compares. Products are formed in the NTT domain, so both factors must be in that form
 * first. Two key pair classes share one interface, and the factory tries the library's before the
 * one that runs on this code.
 */
#include "ssh/ml_kem.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/crypto_context.h"
#include "ssh/secret_flow.h"

namespace bvk {

namespace {

constexpr int kN = 256;
constexpr uint32_t kQ = 3329;
constexpr size_t kPolyBytes = 384;  // ByteEncode12 of one polynomial
constexpr int kMaxK = 4;

// k is the number of polynomials in a vector, eta1 and eta2 set the width of the noise, and du and
// dv are the bits kept per coefficient in the two ciphertext parts.
struct Parameters {
  int k;
  int eta1;
  int eta2;
  int du;
  int dv;
};

Parameters ParametersOf(MlKemParameterSet set) {
  switch (set) {
    case MlKemParameterSet::k512:
      return {2, 3, 2, 10, 4};
    case MlKemParameterSet::k768:
      break;
    case MlKemParameterSet::k1024:
      return {4, 2, 2, 11, 5};
  }
  return {3, 2, 2, 10, 4};
}

// ---- Arithmetic modulo q, without branches -------------------------------------------------

// x - q when x >= q, for x < 2q.
uint16_t ReduceOnce(uint32_t x) {
  // The difference must be signed: for x = 5 it is -3324, its shifted sign is all ones and q is
  // added back; for x = 3330 the sign gives zero and 1 stays.
  int32_t r = static_cast<int32_t>(x) - static_cast<int32_t>(kQ);
  r += (r >> 31) & static_cast<int32_t>(kQ);
  return static_cast<uint16_t>(r);
}

// x mod q for any 32-bit x: Barrett's estimate floor(x * floor(2^32 / q) / 2^32) of the
// quotient is at most one short, so one conditional subtraction finishes.
uint16_t Reduce(uint32_t x) {
  // The reciprocal is 1290167. For x = 3329 the estimated quotient is 0, one short, so 3329 itself
  // reaches ReduceOnce and becomes 0.
  constexpr uint64_t kReciprocal = (uint64_t{1} << 32) / kQ;
  uint32_t quotient = static_cast<uint32_t>((x * kReciprocal) >> 32);
  return ReduceOnce(x - quotient * kQ);
}

uint16_t AddMod(uint16_t a, uint16_t b) { return ReduceOnce(uint32_t{a} + b); }
// Adding q first keeps the unsigned value from wrapping: 0 - 1 becomes 3328, and equal operands
// give q, which reduces to 0. Both operands must be below q.
uint16_t SubMod(uint16_t a, uint16_t b) { return ReduceOnce(uint32_t{a} + kQ - b); }
uint16_t MulMod(uint16_t a, uint16_t b) { return Reduce(uint32_t{a} * b); }

// floor(n / q) for n < 2^23 as a multiplication: with m = ceil(2^35 / q), m * q - 2^35 = 2492
// and 2492 * 2^23 < 2^35, so the product's top bits are the exact quotient.
uint32_t DivideByQ(uint32_t n) {
  // The multiplier is 10321340: n = 3328 gives 0 and n = 3329 gives 1. Compression with d = 11
  // reaches at most 3328 * 2048 + 1664 = 6817408, inside the bound of 2^23.
  constexpr uint64_t kMultiplier = ((uint64_t{1} << 35) + kQ - 1) / kQ;
  return static_cast<uint32_t>((n * kMultiplier) >> 35);
}

}  // namespace

// Compress_d and Decompress_d of FIPS 203 §4.2.1, visible to the tests.
uint16_t MlKemCompress(uint16_t x, int d) {
  // round(2^d x / q) = floor((2^d x + (q - 1) / 2) / q), since q is odd.
  uint32_t rounded = DivideByQ((uint32_t{x} << d) + (kQ - 1) / 2);
  // Values near q round up to 2^d, which the mask wraps to 0. With d = 1, x from 833 to 2496 gives
  // 1, while x = 3328 gives quotient 2 and so 0.
  return static_cast<uint16_t>(rounded & ((1u << d) - 1));
}

uint16_t MlKemDecompress(uint16_t y, int d) {
  // Adding half of 2^d rounds to nearest, so d must be at least 1. For y = 1 and d = 1 this is
  // 3330 >> 1 = 1665.
  return static_cast<uint16_t>((uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

namespace {

constexpr uint16_t PowerMod(uint32_t base, uint32_t exponent) {
  uint32_t result = 1;
  for (uint32_t i = 0; i < exponent; ++i) result = result * base % kQ;
  return static_cast<uint16_t>(result);
}

constexpr uint32_t BitReverse7(uint32_t i) {
  uint32_t r = 0;
  for (int bit = 0; bit < 7; ++bit) r |= ((i >> bit) & 1u) << (6 - bit);
  return r;
}

// zeta = 17 is a primitive 256th root of unity modulo q (FIPS 203 §4.3). The NTT's factors are
// zeta^BitRev7(i); the base-case products use zeta^(2 BitRev7(i) + 1).
constexpr std::array<uint16_t, 128> kZetas = [] {
  std::array<uint16_t, 128> table{};
  for (uint32_t i = 0; i < 128; ++i) table[i] = PowerMod(17, BitReverse7(i));
  return table;
}();
// Each entry is the gamma of one factor X^2 - gamma that the transform leaves. Entries 2i and 2i +
// 1 are negatives of each other; the first two are 17 and 3312.
constexpr std::array<uint16_t, 128> kGammas = [] {
  std::array<uint16_t, 128> table{};
  for (uint32_t i = 0; i < 128; ++i) table[i] = PowerMod(17, 2 * BitReverse7(i) + 1);
  return table;
}();
constexpr uint16_t kInverse128 = 3303;  // 128^-1 mod q

// Coefficients stay below q, which the single subtraction in AddMod and SubMod relies on.
// Compressed polynomials use the same type but hold d-bit values.
struct Poly {
  uint16_t c[kN];
};

struct PolyVec {
  Poly p[kMaxK];
};

// Algorithm 9.
void Ntt(Poly& f) {
  // Entry 0 is skipped: the seven layers have 1 + 2 + ... + 64 = 127 blocks and take factors 1 to
  // 127 in order. Stopping at length 2 leaves 128 remainders of two coefficients.
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        uint16_t t = MulMod(zeta, f.c[j + len]);
        // The upper half is written first because it still needs the old f.c[j].
        f.c[j + len] = SubMod(f.c[j], t);
        f.c[j] = AddMod(f.c[j], t);
      }
    }
  }
}

// Algorithm 10.
void InverseNtt(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        uint16_t t = f.c[j];
        f.c[j] = AddMod(t, f.c[j + len]);
        // The difference is upper minus lower. That change of sign lets the forward factors, read
        // backwards, serve as the inverse ones without a second table.
        f.c[j + len] = MulMod(zeta, SubMod(f.c[j + len], t));
      }
    }
  }
  // Each of the seven layers doubles the values, and this divides the resulting 128 out.
  for (uint16_t& c : f.c) c = MulMod(c, kInverse128);
}

// Algorithms 11 and 12: sum += f * g in the NTT domain.
void MultiplyAccumulate(Poly& sum, const Poly& f, const Poly& g) {
  // Each pair stands for a0 + a1 X, multiplied modulo X^2 - gamma, so the a1 b1 term returns to
  // the constant part times gamma. The product is added to sum, which callers therefore start at
  // zero.
  for (int i = 0; i < 128; ++i) {
    uint16_t a0 = f.c[2 * i], a1 = f.c[2 * i + 1];
    uint16_t b0 = g.c[2 * i], b1 = g.c[2 * i + 1];
    uint16_t c0 = AddMod(MulMod(a0, b0), MulMod(MulMod(a1, b1), kGammas[i]));
    uint16_t c1 = AddMod(MulMod(a0, b1), MulMod(a1, b0));
    sum.c[2 * i] = AddMod(sum.c[2 * i], c0);
    sum.c[2 * i + 1] = AddMod(sum.c[2 * i + 1], c1);
  }
}

void AddPoly(Poly& sum, const Poly& f) {
  for (int i = 0; i < kN; ++i) sum.c[i] = AddMod(sum.c[i], f.c[i]);
}

// ---- Encodings (FIPS 203 §4.2.1) -----------------------------------------------------------

// ByteEncode_d: 256 values of d bits each, least significant bit first.
void ByteEncode(const Poly& f, int d, uint8_t* out) {
  // At most 7 bits wait before up to 12 more arrive, so 32 bits suffice. A value of 2^d or more
  // would spill into the next one. The total of 256 d bits is a whole number of bytes, so nothing
  // remains at the end.
  uint32_t buffer = 0;
  int bits = 0;
  size_t at = 0;
  for (int i = 0; i < kN; ++i) {
    buffer |= uint32_t{f.c[i]} << bits;
    bits += d;
    while (bits >= 8) {
      out[at++] = static_cast<uint8_t>(buffer);
      buffer >>= 8;
      bits -= 8;
    }
  }
}

// ByteDecode_d; for d = 12 the values are taken modulo q.
void ByteDecode(const uint8_t* in, int d, Poly& f) {
  uint32_t buffer = 0;
  int bits = 0;
  size_t at = 0;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      buffer |= uint32_t{in[at++]} << bits;
      bits += 8;
    }
    uint16_t value = static_cast<uint16_t>(buffer & ((1u << d) - 1));
    buffer >>= d;
    bits -= d;
    // A 12-bit value is at most 4095, below 2q = 6658, so one subtraction reduces it. The branch
    // depends on d, not on the value.
    f.c[i] = d == 12 ? ReduceOnce(value) : value;
  }
}

// ---- Hashes and extendable-output functions through the library ----------------------------

const EVP_MD* Fetched(const char* name) {
  // The digests are fetched once, even with concurrent callers, and live until the program ends.
  // The cache owns them, so callers must not free them.
  struct Cache {
    EVP_MD* sha3_256 = EVP_MD_fetch(CryptoContext(), "SHA3-256", nullptr);
    EVP_MD* sha3_512 = EVP_MD_fetch(CryptoContext(), "SHA3-512", nullptr);
    EVP_MD* shake128 = EVP_MD_fetch(CryptoContext(), "SHAKE128", nullptr);
    EVP_MD* shake256 = EVP_MD_fetch(CryptoContext(), "SHAKE256", nullptr);
    ~Cache() {
      for (EVP_MD* md : {sha3_256, sha3_512, shake128, shake256}) EVP_MD_free(md);
    }
  };
  static Cache cache;
  std::string_view wanted = name;
  if (wanted == "SHA3-256") return cache.sha3_256;
  if (wanted == "SHA3-512") return cache.sha3_512;
  if (wanted == "SHAKE128") return cache.shake128;
  return cache.shake256;
}

// The digest (or `length` bytes of extendable output) of the parts written one after another.
bool Hash(const char* name, std::initializer_list<std::string_view> parts, uint8_t* out,
          size_t length) {
  const EVP_MD* md = Fetched(name);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = md != nullptr && context != nullptr && EVP_DigestInit_ex2(context, md, nullptr) == 1;
  for (std::string_view part : parts) {
    ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  }
  // The digest's own flags pick the finishing call. A fixed digest must match the requested
  // length, since its final call writes its full size whatever room the caller has.
  if ((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
    ok = ok && EVP_DigestFinalXOF(context, out, length) == 1;
  } else {
    ok = ok && static_cast<size_t>(EVP_MD_get_size(md)) == length &&
         EVP_DigestFinal_ex(context, out, nullptr) == 1;
  }
  EVP_MD_CTX_free(context);
  return ok;
}

std::string_view Bytes(const uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Algorithm 7: a uniform polynomial in the NTT domain from SHAKE128(rho || j || i). The matrix
// is public, so the rejections may branch. The library's SHAKE squeezes once, so the output is
// drawn four blocks at a time and drawn again longer in the rare case that it runs short
// (a longer output of the same input starts with the shorter one).
bool SampleNtt(const uint8_t* rho, uint8_t j, uint8_t i, Poly& f) {
  constexpr size_t kBlock = 168;  // SHAKE128's rate
  std::string stream;
  // The first 672 bytes give 448 candidates, of which about 3329 in 4096 pass, some 364 for the
  // 256 needed. A longer attempt counts from zero again and meets the same values first.
  for (size_t length = 4 * kBlock;; length *= 2) {
    stream.resize(length);
    uint8_t indices[2] = {j, i};
    if (!Hash("SHAKE128", {Bytes(rho, 32), Bytes(indices, 2)},
              reinterpret_cast<uint8_t*>(stream.data()), length)) {
      return false;
    }
    int count = 0;
    // Three bytes hold two 12-bit candidates: the bytes 23 61 45 in hexadecimal give 0x123 and
    // 0x456.
    for (size_t at = 0; at + 3 <= length && count < kN; at += 3) {
      uint32_t b0 = static_cast<uint8_t>(stream[at]);
      uint32_t b1 = static_cast<uint8_t>(stream[at + 1]);
      uint32_t b2 = static_cast<uint8_t>(stream[at + 2]);
      uint32_t d1 = b0 | ((b1 & 0x0F) << 8);
      uint32_t d2 = (b1 >> 4) | (b2 << 4);
      if (d1 < kQ) f.c[count++] = static_cast<uint16_t>(d1);
      if (d2 < kQ && count < kN) f.c[count++] = static_cast<uint16_t>(d2);
    }
    if (count == kN) return true;
  }
}

// Algorithm 8 over PRF_eta(s, N) = SHAKE256(s || N, 64 eta): coefficients x - y, each the sum
// of eta bits.
bool SampleCbd(const uint8_t* seed, uint8_t nonce, int eta, Poly& f) {
  uint8_t bytes[64 * 3];
  size_t length = 64 * static_cast<size_t>(eta);
  if (!Hash("SHAKE256", {Bytes(seed, 32), Bytes(&nonce, 1)}, bytes, length)) return false;
  auto bit = [&](int index) { return (bytes[index >> 3] >> (index & 7)) & 1u; };
  for (int i = 0; i < kN; ++i) {
    uint32_t x = 0, y = 0;
    for (int b = 0; b < eta; ++b) {
      // Coefficient i owns 2 eta bits, the first eta for x and the rest for y: with eta = 2,
      // coefficient 1 reads bits 4 and 5, then 6 and 7. The positions do not depend on the bits'
      // values.
      x += bit(2 * i * eta + b);
      y += bit(2 * i * eta + eta + b);
    }
    // x = 0 and y = 2 give 3327, which stands for -2.
    f.c[i] = ReduceOnce(x + kQ - y);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return true;
}

// Â[i][j] from SHAKE128(rho || j || i); transposed, the same entry comes from (rho || i || j).
bool MatrixEntry(const uint8_t* rho, int i, int j, bool transposed, Poly& entry) {
  // Swapping the indices gives the transposed matrix without storing either form; encryption uses
  // it and key generation the plain one.
  uint8_t row = static_cast<uint8_t>(transposed ? j : i);
  uint8_t column = static_cast<uint8_t>(transposed ? i : j);
  return SampleNtt(rho, column, row, entry);
}

// Wipes what it holds when it goes.
template <typename T>
struct Wiped : T {
  // The destructor runs on every normal way out of a scope, and the optimiser does not drop
  // OPENSSL_cleanse as it may a plain memset.
  ~Wiped() { OPENSSL_cleanse(static_cast<T*>(this), sizeof(T)); }
};

// ---- K-PKE (FIPS 203 §5) -------------------------------------------------------------------

// Algorithm 13: ek = ByteEncode12(t̂) || rho, dk = ByteEncode12(ŝ).
bool PkeKeyGen(const Parameters& p, const uint8_t* d, uint8_t* ek, uint8_t* dk) {
  uint8_t seedInput[33];
  std::copy_n(d, 32, seedInput);
  // k is hashed after the seed, so one d gives unrelated keys for different parameter sets.
  seedInput[32] = static_cast<uint8_t>(p.k);
  uint8_t rhoSigma[64];
  bool ok = Hash("SHA3-512", {Bytes(seedInput, 33)}, rhoSigma, 64);
  BVK_DECLASSIFY(rhoSigma, 32);  // rho goes out in ek
  const uint8_t* rho = rhoSigma;
  const uint8_t* sigma = rhoSigma + 32;
  Wiped<PolyVec> s{}, e{};
  // The nonce separates the noise polynomials: with k = 3, s takes 0 to 2 and e takes 3 to 5.
  // Starting again for e would make it equal to s.
  uint8_t nonce = 0;
  for (int i = 0; ok && i < p.k; ++i) ok = SampleCbd(sigma, nonce++, p.eta1, s.p[i]);
  for (int i = 0; ok && i < p.k; ++i) ok = SampleCbd(sigma, nonce++, p.eta1, e.p[i]);
  for (int i = 0; ok && i < p.k; ++i) {
    Ntt(s.p[i]);
    Ntt(e.p[i]);
  }
  for (int i = 0; ok && i < p.k; ++i) {
    // Makes t = A s + e one row at a time. Matrix entries are sampled directly in the NTT domain,
    // and t and s are encoded in that form too; PkeDecrypt counts on this when it multiplies with
    // the stored s.
    Poly t{};
    for (int j = 0; ok && j < p.k; ++j) {
      Poly entry;
      ok = MatrixEntry(rho, i, j, false, entry);
      MultiplyAccumulate(t, entry, s.p[j]);
    }
    AddPoly(t, e.p[i]);
    ByteEncode(t, 12, ek + i * kPolyBytes);
    ByteEncode(s.p[i], 12, dk + i * kPolyBytes);
  }
  std::copy_n(rho, 32, ek + p.k * kPolyBytes);
  OPENSSL_cleanse(seedInput, sizeof seedInput);
  OPENSSL_cleanse(rhoSigma, sizeof rhoSigma);
  return ok;
}

// Algorithm 14.
bool PkeEncrypt(const Parameters& p, const uint8_t* ek, const uint8_t* m, const uint8_t* r,
                uint8_t* c) {
  // The result depends only on ek, m and r, which lets decapsulation repeat an encryption and
  // compare.
  const uint8_t* rho = ek + p.k * kPolyBytes;
  Wiped<PolyVec> y{}, e1{};
  Wiped<Poly> e2{};
  uint8_t nonce = 0;
  bool ok = true;
  for (int i = 0; ok && i < p.k; ++i) ok = SampleCbd(r, nonce++, p.eta1, y.p[i]);
  for (int i = 0; ok && i < p.k; ++i) ok = SampleCbd(r, nonce++, p.eta2, e1.p[i]);
  ok = ok && SampleCbd(r, nonce, p.eta2, e2);
  for (int i = 0; ok && i < p.k; ++i) Ntt(y.p[i]);

  size_t uBytes = 32 * static_cast<size_t>(p.du);
  for (int i = 0; ok && i < p.k; ++i) {
    Wiped<Poly> u{};
    for (int j = 0; ok && j < p.k; ++j) {
      Poly entry;
      ok = MatrixEntry(rho, i, j, true, entry);
      MultiplyAccumulate(u, entry, y.p[j]);
    }
    // e1 was never transformed, so the product returns to ordinary form before the two are added
    // and compressed.
    InverseNtt(u);
    AddPoly(u, e1.p[i]);
    for (uint16_t& coefficient : u.c) coefficient = MlKemCompress(coefficient, p.du);
    ByteEncode(u, p.du, c + i * uBytes);
  }
  Wiped<Poly> v{};
  for (int i = 0; i < p.k; ++i) {
    Poly t;
    ByteDecode(ek + i * kPolyBytes, 12, t);
    MultiplyAccumulate(v, t, y.p[i]);
  }
  InverseNtt(v);
  AddPoly(v, e2);
  for (int i = 0; i < kN; ++i) {
    // Decompress_1 of the message bit: 0 or round(q / 2), by a mask.
    uint16_t bit = (m[i >> 3] >> (i & 7)) & 1u;
    // A bit of 1 negates to 0xFFFF and keeps 1665; a bit of 0 keeps nothing.
    uint16_t mu = static_cast<uint16_t>(-bit) & ((kQ + 1) / 2);
    v.c[i] = MlKemCompress(AddMod(v.c[i], mu), p.dv);
  }
  ByteEncode(v, p.dv, c + p.k * uBytes);
  return ok;
}

// Algorithm 15.
void PkeDecrypt(const Parameters& p, const uint8_t* dk, const uint8_t* c, uint8_t* m) {
  // In v - s u the large terms cancel and leave the message plus small noise. No failure is
  // reported: an altered ciphertext just yields some message, and MlKemDecapsulate notices by
  // encrypting again.
  size_t uBytes = 32 * static_cast<size_t>(p.du);
  Wiped<Poly> w{};
  for (int i = 0; i < p.k; ++i) {
    Poly u;
    ByteDecode(c + i * uBytes, p.du, u);
    for (uint16_t& coefficient : u.c) coefficient = MlKemDecompress(coefficient, p.du);
    Ntt(u);
    Wiped<Poly> s;
    ByteDecode(dk + i * kPolyBytes, 12, s);
    MultiplyAccumulate(w, s, u);
  }
  InverseNtt(w);
  Poly v;
  ByteDecode(c + p.k * uBytes, p.dv, v);
  std::fill(m, m + 32, 0);
  for (int i = 0; i < kN; ++i) {
    uint16_t value = SubMod(MlKemDecompress(v.c[i], p.dv), w.c[i]);
    // Rounding to one bit absorbs the noise: a value from 833 to 2496 lies nearer to 1665 than to
    // 0 and reads as 1.
    m[i >> 3] |= static_cast<uint8_t>(MlKemCompress(value, 1) << (i & 7));
  }
}

size_t EkLength(const Parameters& p) { return p.k * kPolyBytes + 32; }
size_t CiphertextLength(const Parameters& p) { return 32 * static_cast<size_t>(p.du * p.k + p.dv); }

uint8_t* Writable(std::string& bytes) { return reinterpret_cast<uint8_t*>(bytes.data()); }
const uint8_t* Readable(std::string_view bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

}  // namespace

MlKemSizes MlKemSizesOf(MlKemParameterSet set) {
  Parameters p = ParametersOf(set);
  // ML-KEM-768 gets 1184, 2400 and 1088 bytes. The 96 are three parts of 32: rho inside the copied
  // ek, the hash of ek, and z.
  return {EkLength(p), 2 * p.k * kPolyBytes + 96, CiphertextLength(p)};
}

const char* MlKemName(MlKemParameterSet set) {
  switch (set) {
    case MlKemParameterSet::k512:
      return "ML-KEM-512";
    case MlKemParameterSet::k768:
      break;
    case MlKemParameterSet::k1024:
      return "ML-KEM-1024";
  }
  return "ML-KEM-768";
}

bool MlKemEncapsulationKeyValid(MlKemParameterSet set, std::string_view encapsulationKey) {
  Parameters p = ParametersOf(set);
  if (encapsulationKey.size() != EkLength(p)) return false;
  // ByteEncode12(ByteDecode12(ek)) == ek exactly when no 12-bit value is q or more.
  const uint8_t* ek = Readable(encapsulationKey);
  // A stored 3330 decodes to 1 and encodes back as 1, so the comparison fails. The last 32 bytes,
  // rho, may hold any value and are not examined.
  for (int i = 0; i < p.k; ++i) {
    Poly t;
    ByteDecode(ek + i * kPolyBytes, 12, t);
    uint8_t again[kPolyBytes];
    ByteEncode(t, 12, again);
    if (CRYPTO_memcmp(again, ek + i * kPolyBytes, kPolyBytes) != 0) return false;
  }
  return true;
}

// Algorithm 16: dk = dk_pke || ek || H(ek) || z.
bool MlKemKeyGen(MlKemParameterSet set, const uint8_t* d, const uint8_t* z,
                 std::string& encapsulationKey, std::string& decapsulationKey) {
  Parameters p = ParametersOf(set);
  MlKemSizes sizes = MlKemSizesOf(set);
  encapsulationKey.assign(sizes.encapsulationKey, '\0');
  decapsulationKey.assign(sizes.decapsulationKey, '\0');
  uint8_t* ek = Writable(encapsulationKey);
  uint8_t* dk = Writable(decapsulationKey);
  size_t pkeBytes = p.k * kPolyBytes;
  if (!PkeKeyGen(p, d, ek, dk)) return false;
  // Decapsulation encrypts again and is given no other key, so it needs this copy of ek.
  std::copy_n(ek, sizes.encapsulationKey, dk + pkeBytes);
  uint8_t* hash = dk + pkeBytes + sizes.encapsulationKey;
  if (!Hash("SHA3-256", {encapsulationKey}, hash, 32)) return false;
  std::copy_n(z, 32, hash + 32);
  return true;
}

// Algorithm 17 behind the modulus check of §7.2: (K, r) = G(m || H(ek)).
bool MlKemEncapsulate(MlKemParameterSet set, std::string_view encapsulationKey, const uint8_t* m,
                      std::string& ciphertext, uint8_t* sharedSecret) {
  Parameters p = ParametersOf(set);
  if (!MlKemEncapsulationKeyValid(set, encapsulationKey)) return false;
  uint8_t ekHash[32];
  uint8_t keyAndCoins[64];
  // The output is overwritten before the key is hashed, so ciphertext must not be the string that
  // encapsulationKey views.
  ciphertext.assign(CiphertextLength(p), '\0');
  bool ok = Hash("SHA3-256", {encapsulationKey}, ekHash, 32) &&
            Hash("SHA3-512", {Bytes(m, 32), Bytes(ekHash, 32)}, keyAndCoins, 64) &&
            PkeEncrypt(p, Readable(encapsulationKey), m, keyAndCoins + 32, Writable(ciphertext));
  // The first half is K, the second was the encryption's randomness. The caller's buffer is
  // written only on success.
  if (ok) std::copy_n(keyAndCoins, 32, sharedSecret);
  OPENSSL_cleanse(keyAndCoins, sizeof keyAndCoins);
  return ok;
}

// Algorithm 18 behind the checks of §7.3: decrypt, encrypt again, and take K' when the
// ciphertexts agree, J(z || c) when they do not, choosing by a mask.
bool MlKemDecapsulate(MlKemParameterSet set, std::string_view decapsulationKey,
                      std::string_view ciphertext, uint8_t* sharedSecret, bool* rejected) {
  Parameters p = ParametersOf(set);
  MlKemSizes sizes = MlKemSizesOf(set);
  if (decapsulationKey.size() != sizes.decapsulationKey || ciphertext.size() != sizes.ciphertext) {
    return false;
  }
  const uint8_t* dk = Readable(decapsulationKey);
  size_t pkeBytes = p.k * kPolyBytes;
  // For ML-KEM-768, ek starts at 1152, its hash at 2336 and z at 2368.
  std::string_view ek = decapsulationKey.substr(pkeBytes, sizes.encapsulationKey);
  const uint8_t* ekHash = dk + pkeBytes + sizes.encapsulationKey;
  const uint8_t* z = ekHash + 32;
  uint8_t check[32];
  if (!Hash("SHA3-256", {ek}, check, 32) || CRYPTO_memcmp(check, ekHash, 32) != 0) return false;

  uint8_t message[32];
  uint8_t keyAndCoins[64];
  uint8_t rejection[32];
  std::string again(sizes.ciphertext, '\0');
  PkeDecrypt(p, dk, Readable(ciphertext), message);
  // The rejection key is computed whether or not it will be used, so both outcomes take the same
  // steps.
  bool ok = Hash("SHA3-512", {Bytes(message, 32), Bytes(ekHash, 32)}, keyAndCoins, 64) &&
            Hash("SHAKE256", {Bytes(z, 32), ciphertext}, rejection, 32) &&
            PkeEncrypt(p, Readable(ek), message, keyAndCoins + 32, Writable(again));
  // All ones when the ciphertexts differ.
  uint8_t differ = static_cast<uint8_t>(
      -static_cast<int>(CRYPTO_memcmp(again.data(), ciphertext.data(), ciphertext.size()) != 0));
  for (int i = 0; i < 32; ++i) {
    sharedSecret[i] = static_cast<uint8_t>((keyAndCoins[i] & ~differ) | (rejection[i] & differ));
  }
  if (rejected != nullptr) *rejected = (differ & 1) != 0;
  OPENSSL_cleanse(message, sizeof message);
  OPENSSL_cleanse(keyAndCoins, sizeof keyAndCoins);
  OPENSSL_cleanse(rejection, sizeof rejection);
  OPENSSL_cleanse(again.data(), again.size());
  return ok;
}

// ---- Key pairs -----------------------------------------------------------------------------

namespace {

// Keeps the decapsulation key in a string that is cleared with the object. Before Generate runs
// that string is empty, so Decapsulate fails its length check.
class OwnMlKemKeyPair final : public MlKemKeyPair {
 public:
  explicit OwnMlKemKeyPair(MlKemParameterSet set) : set_(set) {}
  ~OwnMlKemKeyPair() override {
    OPENSSL_cleanse(decapsulationKey_.data(), decapsulationKey_.size());
  }

  bool Generate() {
    // One draw supplies both seeds, d first and then z; the buffer is wiped whether or not
    // generation succeeds.
    uint8_t seeds[2 * kMlKemSeedLength];
    bool ok =
        RAND_priv_bytes_ex(CryptoContext(), seeds, sizeof seeds, 0) == 1 &&
        MlKemKeyGen(set_, seeds, seeds + kMlKemSeedLength, encapsulationKey_, decapsulationKey_);
    OPENSSL_cleanse(seeds, sizeof seeds);
    return ok;
  }

  const std::string& EncapsulationKey() const override { return encapsulationKey_; }
  bool Decapsulate(std::string_view ciphertext, uint8_t* sharedSecret, bool* rejected) override {
    return MlKemDecapsulate(set_, decapsulationKey_, ciphertext, sharedSecret, rejected);
  }
  bool FromLibrary() const override { return false; }

 private:
  MlKemParameterSet set_;
  std::string encapsulationKey_;
  std::string decapsulationKey_;
};

// The library's ML-KEM (OpenSSL 3.5 and later), reached through the generic key interfaces
// that OpenSSL 3.0 already declares.
class LibraryMlKemKeyPair final : public MlKemKeyPair {
 public:
  explicit LibraryMlKemKeyPair(MlKemParameterSet set) : set_(set) {}
  ~LibraryMlKemKeyPair() override { EVP_PKEY_free(key_); }

  bool Generate() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(CryptoContext(), MlKemName(set_), nullptr);
    bool ok = context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
              EVP_PKEY_keygen(context, &key_) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok) return false;
    // The call without a buffer reports only the length, which must match this code's size before
    // the second call fills the string.
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1 ||
        length != MlKemSizesOf(set_).encapsulationKey) {
      return false;
    }
    encapsulationKey_.assign(length, '\0');
    return EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY,
                                           Writable(encapsulationKey_), length, &length) == 1;
  }

  const std::string& EncapsulationKey() const override { return encapsulationKey_; }
  bool Decapsulate(std::string_view ciphertext, uint8_t* sharedSecret, bool* rejected) override {
    if (rejected != nullptr) *rejected = false;
    if (ciphertext.size() != MlKemSizesOf(set_).ciphertext) return false;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(CryptoContext(), key_, nullptr);
    // Capacity on the way in, bytes written on the way out, hence the comparison afterwards.
    size_t length = kMlKemSharedSecretLength;
    bool ok = context != nullptr && EVP_PKEY_decapsulate_init(context, nullptr) == 1 &&
              EVP_PKEY_decapsulate(context, sharedSecret, &length, Readable(ciphertext),
                                   ciphertext.size()) == 1 &&
              length == kMlKemSharedSecretLength;
    EVP_PKEY_CTX_free(context);
    return ok;
  }
  bool FromLibrary() const override { return true; }

 private:
  MlKemParameterSet set_;
  // Owned by this object; the private half stays inside it and only the public half is copied out.
  EVP_PKEY* key_ = nullptr;
  std::string encapsulationKey_;
};

}  // namespace

bool MlKemKeyPair::LibraryOffersMlKem() {
  // Probed once per process and remembered. Only ML-KEM-768 is asked for; if the library refuses
  // another set, Generate falls back to this code.
  static const bool offered = [] {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(CryptoContext(), "ML-KEM-768", nullptr);
    EVP_PKEY_CTX_free(context);
    return context != nullptr;
  }();
  return offered;
}

std::unique_ptr<MlKemKeyPair> MlKemKeyPair::Generate(MlKemParameterSet set, bool ownOnly) {
  if (!ownOnly && LibraryOffersMlKem()) {
    auto pair = std::make_unique<LibraryMlKemKeyPair>(set);
    if (pair->Generate()) return pair;
  }
  auto pair = std::make_unique<OwnMlKemKeyPair>(set);
  if (!pair->Generate()) return nullptr;
  return pair;
}

}  // namespace bvk
