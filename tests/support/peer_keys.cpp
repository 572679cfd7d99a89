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

#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

constexpr const char* kCacheDir = "/tmp/bvk-test-keys-v1";
constexpr const char* kCacheLock = "/tmp/bvk-test-keys-v1.lock";
constexpr milliseconds kKeygenTimeout(60000);

// Holds an exclusive flock on a file while it lives.
class FileLock {
 public:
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
  return std::string(host ? "host_" : "client_") + (type == PeerKeyType::Rsa ? "rsa" : "dsa");
}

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

bool CacheComplete() {
  for (bool host : {true, false}) {
    for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dss}) {
      std::string base = std::string(kCacheDir) + "/" + BaseName(type, host);
      if (access(base.c_str(), R_OK) != 0 || access((base + ".pub").c_str(), R_OK) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Makes the shared key folder when it is missing or incomplete; a new set is written beside
// it and renamed into place so that no reader ever sees half a set.
bool EnsureCache(std::string* error) {
  FileLock lock(kCacheLock);
  if (CacheComplete()) return true;
  std::string staging = std::string(kCacheDir) + ".new-XXXXXX";
  if (mkdtemp(staging.data()) == nullptr) {
    *error = "cannot make " + staging;
    return false;
  }
  chmod(staging.c_str(), 0755);
  for (bool host : {true, false}) {
    for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dss}) {
      PeerKey key;
      if (!MakeKey(type, staging, BaseName(type, host), &key, error)) {
        std::filesystem::remove_all(staging);
        return false;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(kCacheDir, ignored);
  if (rename(staging.c_str(), kCacheDir) != 0) {
    *error = "cannot rename " + staging + " to " + kCacheDir;
    std::filesystem::remove_all(staging, ignored);
    return false;
  }
  return true;
}

const PeerKey& Shared(PeerKeyType type, bool host) {
  static std::mutex mutex;
  static std::map<std::string, PeerKey> keys;
  std::lock_guard<std::mutex> guard(mutex);
  std::string base = BaseName(type, host);
  auto found = keys.find(base);
  if (found != keys.end()) return found->second;
  PeerKey& key = keys[base];
  std::string error;
  if (!EnsureCache(&error)) {
    ADD_FAILURE() << "cannot make the shared test keys: " << error;
    return key;
  }
  if (!LoadKey(type, std::string(kCacheDir) + "/" + base, &key)) {
    ADD_FAILURE() << "cannot read the shared test key " << kCacheDir << "/" << base;
    key = PeerKey{};
    keys.erase(base);
    static PeerKey empty;
    return empty;
  }
  return key;
}

}  // namespace

const char* KeyTypeName(PeerKeyType type) {
  return type == PeerKeyType::Rsa ? "ssh-rsa" : "ssh-dss";
}

const PeerKey& SharedHostKey(PeerKeyType type) { return Shared(type, true); }
const PeerKey& SharedClientKey(PeerKeyType type) { return Shared(type, false); }

bool MakeKey(PeerKeyType type, const std::string& folder, const std::string& name, PeerKey* key,
             std::string* error) {
  std::string path = folder + "/" + name;
  unlink(path.c_str());
  unlink((path + ".pub").c_str());
  bool rsa = type == PeerKeyType::Rsa;
  CommandResult made =
      RunCommand({"ssh-keygen", "-q", "-t", rsa ? "rsa" : "dsa", "-b", rsa ? "2048" : "1024", "-m",
                  "PEM", "-N", "", "-C", "bvk-test-" + name, "-f", path},
                 kKeygenTimeout);
  if (!made.ok()) {
    *error = "ssh-keygen for " + path + ": " + made.Describe();
    return false;
  }
  if (!LoadKey(type, path, key)) {
    *error = "cannot read the new key " + path;
    return false;
  }
  return true;
}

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
