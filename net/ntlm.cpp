// The NTLM messages and the version 1 responses.
#include "net/ntlm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/byte_buffer.h"
#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "platform/text.h"

namespace bvk {
namespace {

constexpr uint32_t kNegotiateMessage = 1;
constexpr uint32_t kAuthenticateMessage = 3;

// MS-NLMP 2.2.2.5 flags.
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kNegotiateOemDomainSupplied = 0x00001000;
constexpr uint32_t kNegotiateOemWorkstationSupplied = 0x00002000;
constexpr uint32_t kNegotiateAlwaysSign = 0x00008000;

// Both character sets are offered here and the proxy's challenge picks one, which
// NtlmReadChallenge reports as `unicode`. The flags combine to 0xB203.
constexpr uint32_t kNegotiateFlags = kNegotiateUnicode | kNegotiateOem | kNegotiateNtlm |
                                     kNegotiateOemDomainSupplied |
                                     kNegotiateOemWorkstationSupplied | kNegotiateAlwaysSign;
// Each authenticate set names exactly one character set, and it must match the encoding
// NtlmAuthenticate used for the strings: 0x8201 goes with UTF-16LE and 0x0206 with ANSI.
constexpr uint32_t kAuthenticateUnicodeFlags =
    kNegotiateUnicode | kNegotiateNtlm | kNegotiateAlwaysSign;
constexpr uint32_t kAuthenticateOemFlags = kNegotiateOem | kRequestTarget | kNegotiateNtlm;

// Challenge message fields (MS-NLMP 2.2.1.2): the low byte of the flags and the challenge.
constexpr uint32_t kChallengeFlagsOffset = 20;
constexpr uint32_t kServerChallengeOffset = 24;

// Signature 8, message type 4, six field references of 8 bytes each and flags 4 make 64, so the
// first string starts at this offset. Adding or dropping a field in NtlmAuthenticate changes it.
constexpr size_t kAuthenticateHeaderLength = 64;
// Two DES keys of seven bytes each.
constexpr size_t kLmPasswordLength = 14;
// MS-NLMP 3.3.1 LMOWFv1: the constant each half of the LM key encrypts.
constexpr uint8_t kLmConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// Bytes that wipe themselves: the hashes and the password forms pass through here.
struct WipedBytes {
  std::string bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Integers go out low byte first whatever the host's byte order: 0x0201 becomes the bytes 01 02.
void PutUint16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutUint32(std::string& out, uint32_t value) {
  PutUint16(out, value & 0xFFFF);
  PutUint16(out, value >> 16);
}

// A field reference: length, maximum length (the same), offset from the message start.
void PutField(std::string& out, size_t length, size_t offset) {
  PutUint16(out, static_cast<uint32_t>(length));
  PutUint16(out, static_cast<uint32_t>(length));
  PutUint32(out, static_cast<uint32_t>(offset));
}

std::string Utf16Le(std::u16string_view text) {
  std::string out;
  // Reserving the full size first means no append reallocates, so a password converted here leaves
  // no partial copy in a freed buffer.
  out.reserve(text.size() * 2);
  for (char16_t unit : text) PutUint16(out, unit);
  return out;
}

// MS-NLMP 6 (DESL key expansion): seven key bytes spread over eight, the low bit of each
// then set for odd parity.
void ExpandDesKey(const uint8_t* seven, uint8_t key[8]) {
  key[0] = seven[0];
  // Each output byte takes the next seven key bits in its upper seven places. key[1] is the last
  // bit of seven[0] followed by the top seven bits of seven[1]; the low bit is overwritten below.
  for (int i = 1; i < 7; ++i) {
    key[i] = static_cast<uint8_t>((seven[i - 1] << (8 - i)) | (seven[i] >> i));
  }
  key[7] = static_cast<uint8_t>(seven[6] << 1);
  // The low bit is chosen so that the byte has an odd number of ones. If seven[0] is 0xFF, its
  // upper bits 0xFE hold seven ones and the low bit stays 0; a byte of 0x00 has none and becomes
  // 0x01.
  for (int i = 0; i < 8; ++i) {
    uint8_t b = key[i] & 0xFE;
    int ones = 0;
    for (int bit = 1; bit < 8; ++bit) ones += (b >> bit) & 1;
    key[i] = static_cast<uint8_t>(b | ((ones % 2 == 0) ? 1 : 0));
  }
}

// Single DES in ECB mode: one 8-byte block under the key made of seven bytes.
bool DesEncrypt(const uint8_t* sevenKeyBytes, const uint8_t block[8], uint8_t out[8]) {
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoContext(), "DES-ECB", nullptr));
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  if (!cipher || !context) return false;
  uint8_t key[8];
  ExpandDesKey(sevenKeyBytes, key);
  int length = 0;
  bool ok = EVP_EncryptInit_ex2(context.get(), cipher.get(), key, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
            EVP_EncryptUpdate(context.get(), out, &length, block, 8) == 1 && length == 8;
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

std::string NegotiateMessage() {
  // The view carries its length of 8, so the signature's zero byte is copied too. Type, flags and
  // two empty fields then bring the message to 32 bytes.
  std::string message(kNtlmSignature);
  PutUint32(message, kNegotiateMessage);
  PutUint32(message, kNegotiateFlags);
  PutField(message, 0, 0);  // domain
  PutField(message, 0, 0);  // workstation
  return message;
}

}  // namespace

// The 32 bytes encode to 44 characters, which HttpConnectHandshake::Start places on a header line.
std::string NtlmNegotiate() { return Base64Encode(NegotiateMessage()); }

bool NtlmReadChallenge(std::string_view base64, NtlmChallenge& challenge) {
  std::string decoded;
  // The size is checked before anything is read: the server challenge occupies bytes 24 to 31, so
  // 32 bytes cover every read below. `challenge` is untouched when this check fails.
  if (!Base64Decode(base64, decoded) || decoded.size() < kNtlmMinChallengeLength) return false;
  ByteBuffer message;
  message.Append(decoded);
  message.Skip(kChallengeFlagsOffset);
  // The flags are stored low byte first, so this single byte holds the Unicode bit.
  challenge.unicode = (message.GetByte() & kNegotiateUnicode) != 0;
  // One flag byte has been read, leaving 24 - 20 - 1 = 3 to pass before the server challenge.
  message.Skip(kServerChallengeOffset - kChallengeFlagsOffset - 1);
  return message.Read(challenge.serverChallenge.data(),
                      static_cast<uint32_t>(challenge.serverChallenge.size()));
}

bool NtlmLmHash(std::string_view ansiPassword, NtlmHash& hash) {
  uint8_t key[kLmPasswordLength] = {};
  // A shorter password leaves the rest of the key zero, and characters past the fourteenth have no
  // effect.
  for (size_t i = 0; i < ansiPassword.size() && i < kLmPasswordLength; ++i) {
    // The cast keeps bytes of 0x80 and above from reaching toupper as negative values, which is
    // undefined behaviour.
    key[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(ansiPassword[i])));
  }
  bool ok = DesEncrypt(key, kLmConstant, hash.data()) &&
            DesEncrypt(key + 7, kLmConstant, hash.data() + 8);
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

bool NtlmNtHash(std::u16string_view password, NtlmHash& hash) {
  MdPtr md4(EVP_MD_fetch(CryptoContext(), "MD4", nullptr));
  if (!md4) return false;
  WipedBytes text{Utf16Le(password)};
  unsigned int length = 0;
  return EVP_Digest(text.bytes.data(), text.bytes.size(), hash.data(), &length, md4.get(),
                    nullptr) == 1 &&
         length == hash.size();
}

bool NtlmResponseOf(const NtlmHash& hash, const std::array<uint8_t, 8>& serverChallenge,
                    NtlmResponse& response) {
  // Three DES keys need 21 bytes and the hash has 16, so the last key is hash bytes 14 and 15
  // followed by five zeros. Each key encrypts the same challenge into its own 8 bytes of the
  // response.
  uint8_t keys[21] = {};
  std::memcpy(keys, hash.data(), hash.size());
  bool ok = DesEncrypt(keys, serverChallenge.data(), response.data()) &&
            DesEncrypt(keys + 7, serverChallenge.data(), response.data() + 8) &&
            DesEncrypt(keys + 14, serverChallenge.data(), response.data() + 16);
  OPENSSL_cleanse(keys, sizeof keys);
  return ok;
}

std::string NtlmAuthenticate(std::u16string_view domain, std::u16string_view workstation,
                             std::u16string_view user, std::u16string_view password,
                             const NtlmChallenge& challenge) {
  NtlmHash lmHash{};
  NtlmHash ntHash{};
  NtlmResponse lmResponse{};
  NtlmResponse ntResponse{};
  WipedBytes ansiPassword{WideToAnsi(password)};
  // The LM side starts from the ANSI password and the NT side from the UTF-16 one, whichever
  // character set the challenge selected. The chain stops at the first failure.
  bool ok = NtlmLmHash(ansiPassword.bytes, lmHash) && NtlmNtHash(password, ntHash) &&
            NtlmResponseOf(lmHash, challenge.serverChallenge, lmResponse) &&
            NtlmResponseOf(ntHash, challenge.serverChallenge, ntResponse);
  // The hashes are wiped before `ok` is tested, so the failure path clears them too.
  OPENSSL_cleanse(lmHash.data(), lmHash.size());
  OPENSSL_cleanse(ntHash.data(), ntHash.size());
  // TakeChallenge treats the empty string as failure and ends the handshake.
  if (!ok) return "";

  std::string domainBytes, userBytes, workstationBytes;
  if (challenge.unicode) {
    domainBytes = Utf16Le(domain);
    userBytes = Utf16Le(user);
    workstationBytes = Utf16Le(workstation);
  } else {
    domainBytes = WideToAnsi(domain);
    userBytes = WideToAnsi(user);
    workstationBytes = WideToAnsi(workstation);
    for (char& c : workstationBytes) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  size_t d = domainBytes.size(), u = userBytes.size(), w = workstationBytes.size();
  // End of the three strings, where the LM response begins. In Unicode, domain "DOM", user "bob"
  // and workstation "PC" take 6, 6 and 4 bytes, giving 64 + 16 = 80; the NT response then starts
  // at 104 and the message ends at 128.
  size_t strings = kAuthenticateHeaderLength + d + u + w;
  std::string message(kNtlmSignature);
  PutUint32(message, kAuthenticateMessage);
  // The references list the responses first, though their bytes come after the strings. Offsets
  // tie the two together, so each must agree with the order of the appends below.
  PutField(message, lmResponse.size(), strings);
  PutField(message, ntResponse.size(), strings + lmResponse.size());
  PutField(message, d, kAuthenticateHeaderLength);
  PutField(message, u, kAuthenticateHeaderLength + d);
  PutField(message, w, kAuthenticateHeaderLength + d + u);
  PutField(message, 0, strings + lmResponse.size() + ntResponse.size());  // session key
  PutUint32(message, challenge.unicode ? kAuthenticateUnicodeFlags : kAuthenticateOemFlags);
  // The payload follows in the order the offsets assume: domain, user, workstation, LM response,
  // NT response.
  message += domainBytes;
  message += userBytes;
  message += workstationBytes;
  message.append(reinterpret_cast<const char*>(lmResponse.data()), lmResponse.size());
  message.append(reinterpret_cast<const char*>(ntResponse.data()), ntResponse.size());
  OPENSSL_cleanse(lmResponse.data(), lmResponse.size());
  OPENSSL_cleanse(ntResponse.data(), ntResponse.size());
  return Base64Encode(message);
}

}  // namespace bvk
