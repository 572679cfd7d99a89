#include "ssh/sntrup761.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "base/crypto_context.h"
#include "ssh/secret_flow.h"

namespace bvk {

namespace {

constexpr int kP = 761;
constexpr int32_t kQ = 4591;
constexpr int kW = 286;
constexpr int32_t kHalfQ = (kQ - 1) / 2;  // 2295: coefficients of R/q lie in [-2295, 2295]
constexpr size_t kSmallBytes = (kP + 3) / 4;
constexpr size_t kRoundedBytes = 1007;
constexpr size_t kHashBytes = 32;

// A polynomial of R/3 or R/q by its centred coefficients, lowest degree first.
using Poly = std::array<int16_t, kP>;

// The centred residue of x modulo M (|x| < 2^25). The quotient comes from a multiplication by
// ceil(2^K / M), which is exact over the shifted range because (ceil(2^K / M) M - 2^K) times
// the largest shifted input stays below 2^K.
template <int32_t M, int K>
int16_t Centred(int32_t x) {
  constexpr int64_t kOffset = int64_t{M} * ((int64_t{1} << 25) / M + 1);
  constexpr uint64_t kMultiplier = ((uint64_t{1} << K) + M - 1) / M;
  uint64_t shifted = static_cast<uint64_t>(x + kOffset);
  uint64_t quotient = (shifted * kMultiplier) >> K;
  int32_t r = static_cast<int32_t>(shifted - quotient * M);  // in [0, M)
  int32_t above = ((M - 1) / 2 - r) >> 31;                   // all ones when r > (M - 1) / 2
  return static_cast<int16_t>(r - (above & M));
}

int16_t FreezeQ(int32_t x) { return Centred<kQ, 40>(x); }
int16_t Freeze3(int32_t x) { return Centred<3, 32>(x); }

// All ones when x is not zero.
int32_t NonzeroMask(int32_t x) {
  int64_t wide = x;
  return static_cast<int32_t>((-wide | wide) >> 63);
}

// All ones when x is negative.
int32_t NegativeMask(int32_t x) { return x >> 31; }

// ---- Ring arithmetic -----------------------------------------------------------------------

// a * b in R/q, where b is small (coefficients in {-1, 0, 1}): the products stay far inside
// 32 bits, and x^p = x + 1 folds the high half down.
Poly MultiplySmall(const Poly& a, const Poly& b) {
  std::vector<int32_t> product(2 * kP - 1, 0);
  for (int i = 0; i < kP; ++i) {
    for (int j = 0; j < kP; ++j) product[i + j] += int32_t{a[i]} * b[j];
  }
  for (int i = 2 * kP - 2; i >= kP; --i) {
    product[i - kP + 1] += product[i];
    product[i - kP] += product[i];
  }
  Poly out;
  for (int i = 0; i < kP; ++i) out[i] = FreezeQ(product[i]);
  OPENSSL_cleanse(product.data(), product.size() * sizeof(int32_t));
  return out;
}

// The same product with coefficients reduced to {-1, 0, 1} (both factors in R/3).
Poly MultiplyMod3(const Poly& a, const Poly& b) {
  Poly out = MultiplySmall(a, b);  // |coefficients| < 3 p, so reducing modulo q changed none
  for (int16_t& c : out) c = Freeze3(c);
  return out;
}

// r^(M - 2), the inverse of r in Z/M, by a fixed chain of multiplications.
template <int32_t M>
int16_t FieldInverse(int16_t r) {
  int32_t result = 1;
  int32_t base = r;
  for (uint32_t exponent = M - 2; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = Centred < M, M == 3 ? 32 : 40 > (result * base);
    base = Centred < M, M == 3 ? 32 : 40 > (base * base);
  }
  return static_cast<int16_t>(result);
}

// The inverse of `a` times `numerator` in R/M (M = 3 or q), with the constant-time division
// steps of Bernstein and Yang over the reversed polynomials: f starts as the reversed modulus
// x^p - x - 1, g as the reversed a, and 2p - 1 steps later f is a constant and v holds its
// multiple of the inverse. Every step does the same work; which branch of the step applies is
// a mask. False when a is not invertible (delta is then not zero).
template <int32_t M>
bool Reciprocal(const Poly& a, int16_t numerator, Poly& out) {
  constexpr int K = M == 3 ? 32 : 40;
  std::array<int16_t, kP + 1> f{}, g{}, v{}, r{};
  f[0] = 1;
  f[kP - 1] = Centred<M, K>(-1);
  f[kP] = Centred<M, K>(-1);
  for (int i = 0; i < kP; ++i) g[kP - 1 - i] = Centred<M, K>(a[i]);
  r[0] = numerator;
  int32_t delta = 1;
  for (int step = 0; step < 2 * kP - 1; ++step) {
    for (int i = kP; i > 0; --i) v[i] = v[i - 1];
    v[0] = 0;
    int32_t swap = NegativeMask(-delta) & NonzeroMask(g[0]);
    delta ^= swap & (delta ^ -delta);
    delta += 1;
    for (int i = 0; i <= kP; ++i) {
      int16_t t = static_cast<int16_t>(swap & (f[i] ^ g[i]));
      f[i] ^= t;
      g[i] ^= t;
      t = static_cast<int16_t>(swap & (v[i] ^ r[i]));
      v[i] ^= t;
      r[i] ^= t;
    }
    int32_t f0 = f[0], g0 = g[0];
    for (int i = 0; i <= kP; ++i) g[i] = Centred<M, K>(f0 * g[i] - g0 * f[i]);
    for (int i = 0; i <= kP; ++i) r[i] = Centred<M, K>(f0 * r[i] - g0 * v[i]);
    for (int i = 0; i < kP; ++i) g[i] = g[i + 1];
    g[kP] = 0;
  }
  int32_t scale = FieldInverse<M>(f[0]);
  for (int i = 0; i < kP; ++i) out[i] = Centred<M, K>(scale * v[kP - 1 - i]);
  bool invertible = NonzeroMask(delta) == 0;
  OPENSSL_cleanse(f.data(), sizeof f);
  OPENSSL_cleanse(g.data(), sizeof g);
  OPENSSL_cleanse(v.data(), sizeof v);
  OPENSSL_cleanse(r.data(), sizeof r);
  return invertible;
}

// Each coefficient of R/q rounded to the nearest multiple of 3.
Poly Round(const Poly& a) {
  Poly out;
  for (int i = 0; i < kP; ++i) out[i] = static_cast<int16_t>(a[i] - Freeze3(a[i]));
  return out;
}

// All ones unless exactly w coefficients are nonzero.
int32_t WeightMismatchMask(const Poly& r) {
  int32_t weight = 0;
  for (int16_t c : r) weight += c & 1;
  return NonzeroMask(weight - kW);
}

// ---- Random elements -----------------------------------------------------------------------

std::vector<uint32_t> RandomWords(const RandomSource& random, size_t count, bool& ok) {
  std::vector<uint8_t> bytes(4 * count);
  std::vector<uint32_t> words(count);
  ok = ok && random(bytes.data(), bytes.size());
  for (size_t i = 0; i < count; ++i) {
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
               uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return words;
}

// Coefficients uniform in {-1, 0, 1}: the top of 3 times 30 random bits.
Poly SmallRandom(const RandomSource& random, bool& ok) {
  std::vector<uint32_t> words = RandomWords(random, kP, ok);
  Poly out;
  for (int i = 0; i < kP; ++i) {
    out[i] = static_cast<int16_t>(((words[i] & 0x3fffffff) * 3 >> 30) - 1);
  }
  OPENSSL_cleanse(words.data(), words.size() * sizeof(uint32_t));
  return out;
}

// a <= b afterwards, without a branch.
void CompareExchange(uint32_t& a, uint32_t& b) {
  uint32_t mask = static_cast<uint32_t>((int64_t{b} - int64_t{a}) >> 63);  // b < a
  uint32_t t = (a ^ b) & mask;
  a ^= t;
  b ^= t;
}

// A bitonic sorting network over the words padded with all-ones to 1024: the sequence of
// compare-exchanges depends only on positions.
void SortWords(std::vector<uint32_t>& words) {
  constexpr size_t kPadded = 1024;
  size_t count = words.size();
  words.resize(kPadded, 0xffffffffu);
  for (size_t k = 2; k <= kPadded; k *= 2) {
    for (size_t j = k / 2; j > 0; j /= 2) {
      for (size_t i = 0; i < kPadded; ++i) {
        size_t partner = i ^ j;
        if (partner <= i) continue;
        if ((i & k) == 0) {
          CompareExchange(words[i], words[partner]);
        } else {
          CompareExchange(words[partner], words[i]);
        }
      }
    }
  }
  words.resize(count);
}

// Exactly w coefficients of +-1 at random places: the low two bits of each word carry the
// coefficient (w words get 0 or 2, the rest 1, minus one), and sorting on the random high bits
// shuffles them.
Poly ShortRandom(const RandomSource& random, bool& ok) {
  std::vector<uint32_t> words = RandomWords(random, kP, ok);
  for (int i = 0; i < kP; ++i) words[i] = i < kW ? words[i] & ~1u : (words[i] & ~3u) | 1;
  SortWords(words);
  Poly out;
  for (int i = 0; i < kP; ++i) out[i] = static_cast<int16_t>((words[i] & 3) - 1);
  OPENSSL_cleanse(words.data(), words.size() * sizeof(uint32_t));
  return out;
}

// ---- Encodings -----------------------------------------------------------------------------

// Four coefficients of {-1, 0, 1} per byte, each plus one in two bits.
void SmallEncode(const Poly& a, uint8_t* out) {
  for (size_t i = 0; i < kSmallBytes; ++i) {
    uint32_t byte = 0;
    for (size_t j = 0; j < 4 && 4 * i + j < kP; ++j) {
      byte |= static_cast<uint32_t>(a[4 * i + j] + 1) << (2 * j);
    }
    out[i] = static_cast<uint8_t>(byte);
  }
}

Poly SmallDecode(const uint8_t* in) {
  Poly out;
  for (size_t i = 0; i < kP; ++i) {
    out[i] = static_cast<int16_t>(((in[i / 4] >> (2 * (i % 4))) & 3) - 1);
  }
  return out;
}

// NTRU Prime's Encode: values R[i] in [0, M[i]) packed pairwise, emitting the low bytes
// of each pair while its range is 2^14 or more, then the pairs again, down to one value. Only
// the ranges decide the shape, so the arithmetic on the values never branches.
void Encode(std::vector<uint32_t> values, std::vector<uint32_t> ranges, std::string& out) {
  while (ranges.size() > 1) {
    std::vector<uint32_t> nextValues, nextRanges;
    for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
      uint64_t m = uint64_t{ranges[i]} * ranges[i + 1];
      uint64_t r = values[i] + uint64_t{ranges[i]} * values[i + 1];
      while (m >= 16384) {
        out.push_back(static_cast<char>(r & 0xff));
        r >>= 8;
        m = (m + 255) >> 8;
      }
      nextValues.push_back(static_cast<uint32_t>(r));
      nextRanges.push_back(static_cast<uint32_t>(m));
    }
    if (ranges.size() % 2 == 1) {
      nextValues.push_back(values.back());
      nextRanges.push_back(ranges.back());
    }
    values.swap(nextValues);
    ranges.swap(nextRanges);
  }
  if (ranges.size() == 1) {
    uint64_t r = values[0];
    for (uint64_t m = ranges[0]; m > 1; m = (m + 255) >> 8) {
      out.push_back(static_cast<char>(r & 0xff));
      r >>= 8;
    }
  }
}

// The inverse of Encode for public data (a public key or a ciphertext): values are reduced
// modulo their ranges, so any input yields values in range.
std::vector<uint32_t> Decode(std::string_view bytes, const std::vector<uint32_t>& ranges) {
  if (ranges.empty()) return {};
  size_t at = 0;
  auto next = [&] { return at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : uint8_t{0}; };
  if (ranges.size() == 1) {
    uint64_t r = 0, factor = 1;
    for (uint64_t m = ranges[0]; m > 1; m = (m + 255) >> 8) {
      r += next() * factor;
      factor <<= 8;
    }
    return {static_cast<uint32_t>(r % ranges[0])};
  }
  std::vector<uint64_t> low, scale;
  std::vector<uint32_t> nextRanges;
  for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
    uint64_t m = uint64_t{ranges[i]} * ranges[i + 1];
    uint64_t r = 0, t = 1;
    while (m >= 16384) {
      r += next() * t;
      t <<= 8;
      m = (m + 255) >> 8;
    }
    low.push_back(r);
    scale.push_back(t);
    nextRanges.push_back(static_cast<uint32_t>(m));
  }
  if (ranges.size() % 2 == 1) nextRanges.push_back(ranges.back());
  std::vector<uint32_t> upper = Decode(bytes.substr(std::min(at, bytes.size())), nextRanges);
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
    uint64_t r = low[i / 2] + scale[i / 2] * upper[i / 2];
    values.push_back(static_cast<uint32_t>(r % ranges[i]));
    values.push_back(static_cast<uint32_t>((r / ranges[i]) % ranges[i + 1]));
  }
  if (ranges.size() % 2 == 1) values.push_back(upper.back());
  return values;
}

// Public keys carry R/q coefficients shifted into [0, q); ciphertexts carry multiples of 3 as
// (c + 2295) / 3 in [0, 1531).
enum class Packing { kRq, kRounded };
constexpr uint32_t kRoundedRange = (kQ + 2) / 3;

uint32_t RangeOf(Packing packing) { return packing == Packing::kRq ? kQ : kRoundedRange; }

std::string EncodePoly(const Poly& a, Packing packing) {
  std::vector<uint32_t> values(kP);
  for (int i = 0; i < kP; ++i) {
    uint32_t shifted = static_cast<uint32_t>(a[i] + kHalfQ);
    // A multiple of 3 up to 4590 times 10923 / 2^15 is its third, exactly.
    values[i] = packing == Packing::kRq ? shifted : (shifted * 10923) >> 15;
  }
  std::string out;
  Encode(values, std::vector<uint32_t>(kP, RangeOf(packing)), out);
  return out;
}

Poly DecodePoly(std::string_view bytes, Packing packing) {
  std::vector<uint32_t> values = Decode(bytes, std::vector<uint32_t>(kP, RangeOf(packing)));
  int32_t factor = packing == Packing::kRq ? 1 : 3;
  Poly out;
  for (int i = 0; i < kP; ++i) {
    out[i] = static_cast<int16_t>(factor * static_cast<int32_t>(values[i]) - kHalfQ);
  }
  return out;
}

// ---- Hashes --------------------------------------------------------------------------------

// The first 32 bytes of SHA-512(prefix || parts...).
bool HashPrefix(uint8_t prefix, std::initializer_list<std::string_view> parts, uint8_t* out) {
  EVP_MD* md = EVP_MD_fetch(CryptoContext(), "SHA2-512", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[64];
  bool ok = md != nullptr && context != nullptr && EVP_DigestInit_ex2(context, md, nullptr) == 1 &&
            EVP_DigestUpdate(context, &prefix, 1) == 1;
  for (std::string_view part : parts) {
    ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(context, digest, nullptr) == 1;
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  if (ok) std::copy_n(digest, kHashBytes, out);
  OPENSSL_cleanse(digest, sizeof digest);
  return ok;
}

std::string_view View(const uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Hash_prefix(2, Hash_prefix(3, r) || Hash_prefix(4, pk)): binds the ciphertext to r and the key.
bool HashConfirm(const uint8_t* encodedR, const uint8_t* publicKeyHash, uint8_t* out) {
  uint8_t rHash[kHashBytes];
  bool ok = HashPrefix(3, {View(encodedR, kSmallBytes)}, rHash) &&
            HashPrefix(2, {View(rHash, kHashBytes), View(publicKeyHash, kHashBytes)}, out);
  OPENSSL_cleanse(rHash, sizeof rHash);
  return ok;
}

// Hash_prefix(b, Hash_prefix(3, y) || C): the session key (b = 1, y = r) or the rejection's
// (b = 0, y = rho).
bool HashSession(uint8_t b, const uint8_t* y, std::string_view ciphertext, uint8_t* out) {
  uint8_t yHash[kHashBytes];
  bool ok = HashPrefix(3, {View(y, kSmallBytes)}, yHash) &&
            HashPrefix(b, {View(yHash, kHashBytes), ciphertext}, out);
  OPENSSL_cleanse(yHash, sizeof yHash);
  return ok;
}

// The ciphertext of r under h: Rounded_encode(Round(h r)) || HashConfirm(r, Hash_prefix(4, pk)).
bool Encrypt(const Poly& h, const Poly& r, const uint8_t* publicKeyHash, std::string& ciphertext) {
  uint8_t encodedR[kSmallBytes];
  SmallEncode(r, encodedR);
  ciphertext = EncodePoly(Round(MultiplySmall(h, r)), Packing::kRounded);
  uint8_t confirm[kHashBytes];
  bool ok = HashConfirm(encodedR, publicKeyHash, confirm);
  ciphertext.append(reinterpret_cast<const char*>(confirm), kHashBytes);
  OPENSSL_cleanse(encodedR, sizeof encodedR);
  return ok;
}

template <typename T>
void Wipe(T& value) {
  OPENSSL_cleanse(value.data(), value.size() * sizeof(value[0]));
}

}  // namespace

bool LibraryRandom(uint8_t* out, size_t length) {
  return RAND_priv_bytes_ex(CryptoContext(), out, length, 0) == 1;
}

// Secret key: Small(f) || Small(1/g in R/3) || pk || rho || Hash_prefix(4, pk).
bool Sntrup761KeyGen(std::string& publicKey, std::string& secretKey, const RandomSource& random) {
  bool ok = true;
  Poly g, gInverse;
  // A fresh g until one is invertible in R/3; how many tries it took says nothing about the g
  // that is kept.
  for (bool invertible = false; ok && !invertible;) {
    g = SmallRandom(random, ok);
    invertible = Reciprocal<3>(g, 1, gInverse);
    BVK_DECLASSIFY(&invertible, sizeof invertible);
  }
  Poly f = ShortRandom(random, ok);
  // 1/(3f) in R/q: R/q is a field, and f (weight w) is not zero.
  Poly fInverse;
  Reciprocal<kQ>(f, FieldInverse<kQ>(3), fInverse);
  Poly h = MultiplySmall(fInverse, g);
  publicKey = EncodePoly(h, Packing::kRq);
  secretKey.assign(kSntrup761SecretKeyLength, '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(secretKey.data());
  SmallEncode(f, out);
  SmallEncode(gInverse, out + kSmallBytes);
  std::copy(publicKey.begin(), publicKey.end(), secretKey.begin() + 2 * kSmallBytes);
  uint8_t* rho = out + 2 * kSmallBytes + kSntrup761PublicKeyLength;
  ok = ok && random(rho, kSmallBytes) && HashPrefix(4, {publicKey}, rho + kSmallBytes);
  Wipe(g);
  Wipe(gInverse);
  Wipe(f);
  Wipe(fInverse);
  return ok && publicKey.size() == kSntrup761PublicKeyLength;
}

bool Sntrup761Encapsulate(std::string_view publicKey, std::string& ciphertext,
                          uint8_t* sharedSecret, const RandomSource& random) {
  if (publicKey.size() != kSntrup761PublicKeyLength) return false;
  bool ok = true;
  Poly r = ShortRandom(random, ok);
  uint8_t publicKeyHash[kHashBytes];
  uint8_t encodedR[kSmallBytes];
  SmallEncode(r, encodedR);
  ok = ok && HashPrefix(4, {publicKey}, publicKeyHash) &&
       Encrypt(DecodePoly(publicKey, Packing::kRq), r, publicKeyHash, ciphertext) &&
       HashSession(1, encodedR, ciphertext, sharedSecret);
  Wipe(r);
  OPENSSL_cleanse(encodedR, sizeof encodedR);
  return ok;
}

bool Sntrup761Decapsulate(std::string_view secretKey, std::string_view ciphertext,
                          uint8_t* sharedSecret, bool* rejected) {
  if (secretKey.size() != kSntrup761SecretKeyLength ||
      ciphertext.size() != kSntrup761CiphertextLength) {
    return false;
  }
  const uint8_t* key = reinterpret_cast<const uint8_t*>(secretKey.data());
  Poly f = SmallDecode(key);
  Poly gInverse = SmallDecode(key + kSmallBytes);
  std::string_view publicKey = secretKey.substr(2 * kSmallBytes, kSntrup761PublicKeyLength);
  const uint8_t* rho = key + 2 * kSmallBytes + kSntrup761PublicKeyLength;
  const uint8_t* publicKeyHash = rho + kSmallBytes;

  // r = (3 f c mod 3) / g in R/3, replaced by the fixed weight-w vector when its weight is not w.
  Poly c = DecodePoly(ciphertext.substr(0, kRoundedBytes), Packing::kRounded);
  Poly e = MultiplySmall(c, f);
  for (int16_t& coefficient : e) coefficient = Freeze3(FreezeQ(3 * coefficient));
  Poly r = MultiplyMod3(e, gInverse);
  int32_t wrongWeight = WeightMismatchMask(r);
  for (int i = 0; i < kP; ++i) {
    int16_t fallback = i < kW ? 1 : 0;
    r[i] = static_cast<int16_t>((r[i] & ~wrongWeight) | (fallback & wrongWeight));
  }

  std::string again;
  uint8_t encodedR[kSmallBytes];
  SmallEncode(r, encodedR);
  bool ok = Encrypt(DecodePoly(publicKey, Packing::kRq), r, publicKeyHash, again);
  // Keep r when the ciphertext is exactly what r encrypts to, else take rho.
  uint8_t differ = static_cast<uint8_t>(
      -static_cast<int>(CRYPTO_memcmp(again.data(), ciphertext.data(), ciphertext.size()) != 0));
  uint8_t chosen[kSmallBytes];
  for (size_t i = 0; i < kSmallBytes; ++i) {
    chosen[i] = static_cast<uint8_t>((encodedR[i] & ~differ) | (rho[i] & differ));
  }
  // b is 1 on success and 0 on rejection.
  uint8_t b = static_cast<uint8_t>(1 + differ);
  ok = ok && HashSession(b, chosen, ciphertext, sharedSecret);
  if (rejected != nullptr) *rejected = (differ & 1) != 0;
  Wipe(f);
  Wipe(gInverse);
  Wipe(e);
  Wipe(r);
  OPENSSL_cleanse(encodedR, sizeof encodedR);
  OPENSSL_cleanse(chosen, sizeof chosen);
  OPENSSL_cleanse(again.data(), again.size());
  return ok;
}

}  // namespace bvk
