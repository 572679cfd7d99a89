/*
 * Makes SSH key pairs with ssh-keygen and shares one set of host and client keys between test
 * processes. Shared looks in a map in memory first, then has EnsureCache make or check the folder
 * under /tmp, and loads the key from there. A file lock orders the processes and a mutex orders
 * the threads within one. MakeKey serves both the cache and tests that want a fresh key in their
 * own folder.
 */
#include "tests/support/peer_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

// The RSA and DSA keys and the elliptic-curve ones live in folders of their own, so a set
// made before the curves were added stays as it is.
struct KeyCache {
  const char* dir;
  // Lies beside dir, not in it, because dir is removed and replaced while the lock is held.
  const char* lock;
  std::vector<PeerKeyType> types;
};
const KeyCache kClassicCache = {
    "/tmp/bvk-test-keys-v1", "/tmp/bvk-test-keys-v1.lock", {PeerKeyType::Rsa, PeerKeyType::Dss}};
const KeyCache kCurveCache = {
    "/tmp/bvk-test-keys-ec-v1",
    "/tmp/bvk-test-keys-ec-v1.lock",
    {PeerKeyType::Ed25519, PeerKeyType::Ecdsa256, PeerKeyType::Ecdsa384, PeerKeyType::Ecdsa521}};

const KeyCache& CacheOf(PeerKeyType type) {
  return type == PeerKeyType::Rsa || type == PeerKeyType::Dss ? kClassicCache : kCurveCache;
}

// One row for each key type; bits is null where the type has a single size. fileName differs from
// keygenType so that the three ECDSA curves get files of their own.
struct KeygenArguments {
  PeerKeyType type;
  const char* fileName;
  const char* keygenType;
  const char* bits;
  const char* typeName;
};
constexpr KeygenArguments kKeygen[] = {
    {PeerKeyType::Rsa, "rsa", "rsa", "2048", "ssh-rsa"},
    {PeerKeyType::Dss, "dsa", "dsa", "1024", "ssh-dss"},
    {PeerKeyType::Ed25519, "ed25519", "ed25519", nullptr, "ssh-ed25519"},
    {PeerKeyType::Ecdsa256, "ecdsa256", "ecdsa", "256", "ecdsa-sha2-nistp256"},
    {PeerKeyType::Ecdsa384, "ecdsa384", "ecdsa", "384", "ecdsa-sha2-nistp384"},
    {PeerKeyType::Ecdsa521, "ecdsa521", "ecdsa", "521", "ecdsa-sha2-nistp521"},
};
// A type without a row gets the RSA one.
const KeygenArguments& KeygenOf(PeerKeyType type) {
  for (const KeygenArguments& arguments : kKeygen) {
    if (arguments.type == type) return arguments;
  }
  return kKeygen[0];
}
constexpr milliseconds kKeygenTimeout(60000);

// Holds an exclusive flock on a file while it lives.
class FileLock {
 public:
  // O_CLOEXEC matters here: a flock belongs to the open file, so a child that inherited the
  // descriptor could keep the lock after this object is gone. Closing the descriptor releases it,
  // and the file itself stays.
  explicit FileLock(const char* path) {
    fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

std::string BaseName(PeerKeyType type, bool host) {
  return std::string(host ? "host_" : "client_") + KeygenOf(type).fileName;
}

// False when a file cannot be read or any part comes out empty; key may then be partly filled.
// Line ends are cut from publicLine so that it can be compared or joined with other text.
bool LoadKey(PeerKeyType type, const std::string& privatePath, PeerKey* key) {
  key->type = type;
  key->privatePath = privatePath;
  key->publicPath = privatePath + ".pub";
  if (!ReadWholeFile(key->privatePath, &key->privatePem)) return false;
  if (!ReadWholeFile(key->publicPath, &key->publicLine)) return false;
  while (!key->publicLine.empty() &&
         (key->publicLine.back() == '\n' || key->publicLine.back() == '\r')) {
    key->publicLine.pop_back();
  }
  key->md5 = Md5Fingerprint(key->publicPath);
  return !key->md5.empty() && !key->privatePem.empty() && !key->publicLine.empty();
}

// One missing or unreadable file, private or public, host or client, makes the whole set count as
// incomplete.
bool CacheComplete(const KeyCache& cache) {
  for (bool host : {true, false}) {
    for (PeerKeyType type : cache.types) {
      std::string base = std::string(cache.dir) + "/" + BaseName(type, host);
      if (access(base.c_str(), R_OK) != 0 || access((base + ".pub").c_str(), R_OK) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Makes the shared key folder when it is missing or incomplete; a new set is written beside
// it and renamed into place so that no reader ever sees half a set.
bool EnsureCache(const KeyCache& cache, std::string* error) {
  // Taken before the check, so a process that waited here finds the set the other one made and
  // returns at once.
  FileLock lock(cache.lock);
  if (CacheComplete(cache)) return true;
  // Next to cache.dir, so both are on one file system and rename can move the folder in one step.
  // mkdtemp replaces the six X in place.
  std::string staging = std::string(cache.dir) + ".new-XXXXXX";
  if (mkdtemp(staging.data()) == nullptr) {
    *error = "cannot make " + staging;
    return false;
  }
  // mkdtemp gives mode 0700, which would keep other accounts from entering the shared folder.
  chmod(staging.c_str(), 0755);
  for (bool host : {true, false}) {
    for (PeerKeyType type : cache.types) {
      // Dropped after the check, since its paths point into the staging folder; Shared loads the
      // key again from the final place.
      PeerKey key;
      if (!MakeKey(type, staging, BaseName(type, host), &key, error)) {
        std::filesystem::remove_all(staging);
        return false;
      }
    }
  }
  std::error_code ignored;
  // rename cannot replace a folder that still has files in it, so an incomplete old set has to go
  // first.
  std::filesystem::remove_all(cache.dir, ignored);
  if (rename(staging.c_str(), cache.dir) != 0) {
    *error = "cannot rename " + staging + " to " + cache.dir;
    std::filesystem::remove_all(staging, ignored);
    return false;
  }
  return true;
}

// Returns a reference into the map; std::map does not move its entries, so it stays valid as other
// keys are added. The mutex is held while keys are made, so other threads wait for the result.
const PeerKey& Shared(PeerKeyType type, bool host) {
  static std::mutex mutex;
  static std::map<std::string, PeerKey> keys;
  std::lock_guard<std::mutex> guard(mutex);
  std::string base = BaseName(type, host);
  auto found = keys.find(base);
  if (found != keys.end()) return found->second;
  PeerKey& key = keys[base];
  std::string error;
  const KeyCache& cache = CacheOf(type);
  if (!EnsureCache(cache, &error)) {
    ADD_FAILURE() << "cannot make the shared test keys: " << error;
    return key;
  }
  if (!LoadKey(type, std::string(cache.dir) + "/" + base, &key)) {
    ADD_FAILURE() << "cannot read the shared test key " << cache.dir << "/" << base;
    key = PeerKey{};
    // Lets a later call try again. The reference key is dead after this, hence the separate empty
    // key for the caller.
    keys.erase(base);
    static PeerKey empty;
    return empty;
  }
  return key;
}

}  // namespace

const char* KeyTypeName(PeerKeyType type) { return KeygenOf(type).typeName; }

const PeerKey& SharedHostKey(PeerKeyType type) { return Shared(type, true); }
const PeerKey& SharedClientKey(PeerKeyType type) { return Shared(type, false); }

bool MakeKey(PeerKeyType type, const std::string& folder, const std::string& name, PeerKey* key,
             std::string* error) {
  std::string path = folder + "/" + name;
  // ssh-keygen would ask before overwriting an old file.
  unlink(path.c_str());
  unlink((path + ".pub").c_str());
  const KeygenArguments& arguments = KeygenOf(type);
  std::vector<std::string> command = {"ssh-keygen", "-q", "-t", arguments.keygenType};
  if (arguments.bits != nullptr) command.insert(command.end(), {"-b", arguments.bits});
  // RSA, DSA and ECDSA keys are written as traditional PEM; ssh-keygen has no such form for
  // Ed25519, which keeps the OpenSSH format.
  if (type != PeerKeyType::Ed25519) command.insert(command.end(), {"-m", "PEM"});
  command.insert(command.end(), {"-N", "", "-C", "bvk-test-" + name, "-f", path});
  CommandResult made = RunCommand(command, kKeygenTimeout);
  if (!made.ok()) {
    *error = "ssh-keygen for " + path + ": " + made.Describe();
    return false;
  }
  // Reading the pair back also fills key, including the fingerprint, so success means all its
  // parts are there.
  if (!LoadKey(type, path, key)) {
    *error = "cannot read the new key " + path;
    return false;
  }
  return true;
}

// Returns the hex pairs without the "MD5:" mark, or an empty string on failure. In "2048 MD5:aa:bb
// x (RSA)" the mark is at 5, so start is 9, the next space is at 14, and the 5 characters "aa:bb"
// come back.
std::string Md5Fingerprint(const std::string& publicKeyPath) {
  CommandResult printed = RunCommand({"ssh-keygen", "-l", "-E", "md5", "-f", publicKeyPath});
  if (!printed.ok()) return {};
  // "2048 MD5:aa:bb:... comment (RSA)"
  size_t start = printed.output.find("MD5:");
  if (start == std::string::npos) return {};
  start += 4;
  size_t end = printed.output.find(' ', start);
  return printed.output.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace bvk::test
