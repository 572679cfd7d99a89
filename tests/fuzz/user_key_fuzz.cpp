// Feeds bytes to the private key readers as the PrivateKey property would hold them. The first
// byte picks the entry: 0 the whole dispatch (own form, OpenSSH file text, .ppk, PEM), 1 the
// decoded bytes of an OpenSSH key file, 2 the public and private blobs of a plain .ppk file,
// wrapped in a file whose MAC is right so that the blobs themselves are read. No pass phrase is
// given, so encrypted keys stop before their key derivation, whose cost the file itself sets.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "ssh/openssh_key.h"
#include "ssh/ppk_key.h"
#include "ssh/user_key.h"

namespace {

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// A version 3 file without encryption around the two blobs: the first byte of `bytes` gives
// the public blob's length.
std::string PlainPpk(std::string_view bytes) {
  if (bytes.empty()) return {};
  size_t publicLength = static_cast<unsigned char>(bytes[0]);
  bytes.remove_prefix(1);
  if (publicLength > bytes.size()) publicLength = bytes.size();
  std::string_view publicBlob = bytes.substr(0, publicLength);
  std::string_view privateBlob = bytes.substr(publicLength);
  bvk::ByteBuffer reader;
  reader.Append(publicBlob);
  std::string algorithm;
  if (!reader.GetString(algorithm) || algorithm.find_first_of("\r\n") != std::string::npos) {
    algorithm = "ssh-ed25519";
  }
  bvk::ByteBuffer macData;
  for (std::string_view part : {std::string_view(algorithm), std::string_view("none"),
                                std::string_view("fuzz"), publicBlob, privateBlob}) {
    macData.PutString(part);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t macLength = 0;
  static const unsigned char kNoKey[1] = {0};
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, kNoKey, 0, macData.Data(),
                macData.Length(), mac, sizeof mac, &macLength) == nullptr) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < macLength; ++i) {
    hex += kHex[mac[i] >> 4];
    hex += kHex[mac[i] & 0x0F];
  }
  return "PuTTY-User-Key-File-3: " + algorithm + "\nEncryption: none\nComment: fuzz\n" +
         "Public-Lines: 1\n" + Base64(publicBlob) + "\nPrivate-Lines: 1\n" + Base64(privateBlob) +
         "\nPrivate-MAC: " + hex + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      bvk::LoadUserKey(bytes, {});
      break;
    case 1:
      bvk::ReadOpenSshKeyBytes(bytes, {});
      break;
    case 2:
      bvk::ReadPpkKey(PlainPpk(bytes), {});
      break;
  }
  return 0;
}
