// Private key files as users make them, written by the real tools in a test's own folder:
// ssh-keygen (the OpenSSH format, plain, aes256-ctr or aes256-gcm; PEM with DEK-Info; PKCS#8),
// openssl (encrypted PKCS#8, traditional PEM with AES or DES-EDE3 DEK-Info) and puttygen (.ppk
// versions 2 and 3, and its OpenSSH exports). Each comes with the public key line that
// authorized_keys takes.
#pragma once

#include <ostream>
#include <string>

namespace bvk::test {

enum class KeyTool { SshKeygen, Openssl, Puttygen };
enum class KeyAlgorithm { Rsa, Dsa, Ed25519, Ecdsa256, Ecdsa384, Ecdsa521 };
enum class KeyFileForm {
  OpenSsh,     // ssh-keygen default / puttygen private-openssh-new
  OpenSshGcm,  // ssh-keygen -Z aes256-gcm@openssh.com
  Pem,         // ssh-keygen -m PEM / openssl traditional (AES-256-CBC) / puttygen private-openssh
  PemDes3,     // openssl traditional with DES-EDE3-CBC
  Pkcs8,       // ssh-keygen -m PKCS8 / openssl genpkey
  Ppk2,        // puttygen --ppk-param version=2
  Ppk3,        // puttygen default
};

struct KeyFileRecipe {
  const char* name;
  KeyTool tool;
  KeyAlgorithm algorithm;
  KeyFileForm form;
  bool encrypted;
};
inline void PrintTo(const KeyFileRecipe& recipe, std::ostream* out) { *out << recipe.name; }

// The pass phrase of the encrypted files: a space and more than the five characters the PEM
// writers want.
inline constexpr const char* kKeyFilePassphrase = "correct horse 42";

struct KeyFile {
  std::string path;
  std::string text;        // the private key file as written
  std::string publicLine;  // "type base64" without comment
  std::string passphrase;  // empty for a plain file
};

// Writes the file in `folder` as `name`; false with *error set when a tool fails.
bool MakeKeyFile(const KeyFileRecipe& recipe, const std::string& folder, KeyFile* file,
                 std::string* error);

}  // namespace bvk::test
