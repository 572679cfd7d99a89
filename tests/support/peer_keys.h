// Keys for the test peers, made with ssh-keygen: host keys for the servers and user keys in
// PEM form for public-key login.
//
// Generating an RSA key takes up to half a second, and every test runs in a process of its
// own, so one set is made per machine and kept in /tmp/bvk-test-keys-v1 (made under a file
// lock, so concurrent test processes share it). Treat those files as read-only; a peer that
// wants keys of its own asks for fresh host keys.
#pragma once

#include <ostream>
#include <string>

namespace bvk::test {

enum class PeerKeyType { Rsa, Dss, Ed25519, Ecdsa256, Ecdsa384, Ecdsa521 };

// "ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256" and so on.
const char* KeyTypeName(PeerKeyType type);
inline void PrintTo(PeerKeyType type, std::ostream* out) { *out << KeyTypeName(type); }

struct PeerKey {
  PeerKeyType type = PeerKeyType::Rsa;
  // PEM ("-----BEGIN RSA PRIVATE KEY-----", "...DSA...", "...EC..."); Ed25519 keys are in
  // the OpenSSH format, which has no PEM form.
  std::string privatePath;
  std::string publicPath;  // one line "ssh-rsa AAAA... comment"
  std::string privatePem;  // the private key file's text
  std::string publicLine;  // the public key file's line without its line end
  std::string md5;         // MD5 fingerprint as ssh-keygen -l -E md5 prints it, without "MD5:"
};

// The shared keys of this machine; made on first use. A failure is reported as a test failure
// and yields a key with empty paths.
const PeerKey& SharedHostKey(PeerKeyType type);
const PeerKey& SharedClientKey(PeerKeyType type);

// A new key pair in `folder` as `name` and `name`.pub (RSA 2048, DSA 1024, Ed25519 or ECDSA
// on its curve; no pass phrase). False with *error set when ssh-keygen fails.
bool MakeKey(PeerKeyType type, const std::string& folder, const std::string& name, PeerKey* key,
             std::string* error);

// "aa:bb:..:ff" for a public key file, exactly as `ssh-keygen -l -E md5 -f FILE` prints it
// after "MD5:"; empty when ssh-keygen fails.
std::string Md5Fingerprint(const std::string& publicKeyPath);

}  // namespace bvk::test
