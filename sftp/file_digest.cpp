/*
 * Hashes a local file piece by piece through OpenSSL and returns the raw digest bytes, not hex.
 * The algorithm is resolved and the digest context prepared before the file is opened, and a
 * failure at any later step gives nullopt instead of a digest of part of the file.
 */
#include "sftp/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

#include "base/crypto_context.h"

namespace bvk {

namespace {
constexpr size_t kReadChunk = 256 * 1024;

// OpenSSL's names of the check-file algorithms.
const char* DigestName(std::string_view algorithm) {
  constexpr std::pair<std::string_view, const char*> kNames[] = {
      {"md5", "MD5"},         {"sha1", "SHA1"},       {"sha224", "SHA2-224"},
      {"sha256", "SHA2-256"}, {"sha384", "SHA2-384"}, {"sha512", "SHA2-512"}};
  for (auto [name, openssl] : kNames) {
    // The match is exact and case-sensitive: "sha256" is found, "SHA256" is not.
    if (name == algorithm) return openssl;
  }
  return nullptr;
}
}  // namespace

std::optional<std::string> LocalFileDigest(const std::string& path, std::string_view algorithm) {
  const char* name = DigestName(algorithm);
  if (name == nullptr) return std::nullopt;
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(CryptoContext(), name, nullptr),
                                                     EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1) {
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a pipe.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  bool whole = true;
  while (true) {
    ssize_t n = read(fd, chunk.get(), kReadChunk);
    if (n == 0) break;
    // Only the n bytes just read are hashed, so short reads do no harm: 600 KiB may come as 256,
    // 256 and 88.
    if (n < 0 || EVP_DigestUpdate(context.get(), chunk.get(), static_cast<size_t>(n)) != 1) {
      whole = false;
      break;
    }
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!whole || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  // The explicit length keeps zero bytes inside the digest; sha256 gives 32 bytes.
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace bvk
