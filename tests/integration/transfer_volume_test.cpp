// Volume against the private sshd: a large file both ways with 64 requests in flight, byte
// for byte, and 200 sessions on this one thread, each a 1 MiB round trip.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/integration/client.h"

namespace bvk::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Moves pseudo-random files through the client component to a local sshd and back, and compares
// SHA-256 digests of what went out and what returned. MakeFile writes the source, and VolumeSshd
// starts one server that both tests share. Configure must run on a Client before it connects. The
// large test uses blocking calls and also hashes the uploaded copy in the server's directory; the
// many-session test starts its calls, pumps messages until the events have come, and hashes what
// it downloads again.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own because a preprocessor without __has_feature could not
// parse it, even behind a defined() on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The sanitizer build moves less: it runs many times slower and CI has two cores.
constexpr long long kLargeFile = kSanitized ? 64ll << 20 : 1ll << 30;

// A file of pseudo-random bytes (nothing in it repeats or compresses).
bool MakeFile(const std::string& path, long long bytes, uint64_t seed) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> block(1 << 17);
  // The generator below is an xorshift, which stays at zero once its state is zero; the + 1 keeps
  // seed 0 from starting there.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  bool ok = true;
  for (long long left = bytes; left > 0 && ok;) {
    // The state carries over from block to block, so a misplaced 1 MiB block changes the digest as
    // surely as a damaged one.
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const size_t chunk = static_cast<size_t>(std::min<long long>(left, block.size() * 8));
    // A short write counts as failure and ends the loop through ok.
    ok = write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk);
    left -= static_cast<long long>(chunk);
  }
  // close comes first in the condition so that the descriptor is released even when a write
  // failed.
  return close(fd) == 0 && ok;
}

// Returns the 32 raw digest bytes, not hex. "(missing)" has 9 characters, so it can never equal
// the digest of a file that was read.
std::string Sha256OfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(missing)";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::unique_ptr<Text> PathText(const std::string& path) {
  return std::make_unique<Text>(AnsiToWide(path));
}

SshdPeer& VolumeSshd() {
  // Started by whichever test calls first and kept until the program ends. A failed start is
  // recorded against that test, and the reference is returned all the same.
  static std::unique_ptr<SshdPeer> sshd = [] {
    auto server = std::make_unique<SshdPeer>();
    // Room for every session of the many-sessions test at once.
    EXPECT_TRUE(server->Start({.hostKeys = {PeerKeyType::Rsa},
                               .logLevel = "INFO",
                               .extraConfig = {"MaxStartups 400", "MaxSessions 400"}}));
    return server;
  }();
  return *sshd;
}

// Uses EXPECT, so a refused setting is reported and the caller carries on to its own Connect
// check.
void Configure(Client& client, SshdPeer& sshd, LONG inFlight, LONG block) {
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  EXPECT_EQ(client.com.Inside().put_RequestsInFlight(inFlight), S_OK);
  EXPECT_EQ(client.com.Inside().put_ReadBlockSize(block), S_OK);
}

TEST(TransferVolume, LargeFileBothWaysWithManyRequestsInFlight) {
  SshdPeer& sshd = VolumeSshd();
  PeerTempDir local("bvk-volume");
  const std::string source = local.Path("source.bin");
  ASSERT_TRUE(MakeFile(source, kLargeFile, 1));
  const std::string sourceHash = Sha256OfFile(source);

  Client client;
  // In blocks of 261120 bytes the 1 GiB file is 4112 whole blocks and a last one of 16384; the 64
  // MiB file is 257 and 1024. Either way the end of the file falls inside a block.
  Configure(client, sshd, 64, 261120);
  ASSERT_EQ(client.ConnectBlocking(sshd.port()), S_OK) << sshd.log();
  // Minutes at most even on a slow machine: the component's own time-out bounds each step.
  client.com->put_Timeout(300);
  auto l = PathText(source), r = PathText("volume.bin");
  ASSERT_EQ(client.com->PutFile(**l, **r), S_OK) << client.com.Inside().ErrorTextValue();
  const std::string uploaded = sshd.RootPath("volume.bin");
  EXPECT_TRUE(Sha256OfFile(uploaded) == sourceHash) << "the uploaded copy differs";

  const std::string back = local.Path("back.bin");
  auto b = PathText(back);
  ASSERT_EQ(client.com->GetFile(**b, **r), S_OK) << client.com.Inside().ErrorTextValue();
  EXPECT_TRUE(Sha256OfFile(back) == sourceHash) << "the downloaded copy differs";
  // The server outlives this test, so its copy is removed by hand.
  unlink(uploaded.c_str());
}

TEST(TransferVolume, ManySessionsOnOneThread) {
  constexpr int kSessions = 200;
  constexpr long long kBytes = 1 << 20;
  SshdPeer& sshd = VolumeSshd();
  PeerTempDir local("bvk-sessions");
  const std::string source = local.Path("source.bin");
  ASSERT_TRUE(MakeFile(source, kBytes, 2));
  const std::string sourceHash = Sha256OfFile(source);

  std::vector<std::unique_ptr<Client>> clients;
  Text host(u"127.0.0.1");
  for (int i = 0; i < kSessions; ++i) {
    clients.push_back(std::make_unique<Client>());
    Configure(*clients.back(), sshd, 16, 32768);
    // Must precede Connect: from here on S_OK only says that an operation was started, and its
    // result arrives with an event.
    clients.back()->com->put_Blocking(VARIANT_FALSE);
    ASSERT_EQ(clients.back()->com->Connect(*host, Long(sshd.port())), S_OK);
  }
  // Counts are cumulative over a client's life, hence 1 for the uploads and 2 for the downloads.
  // The 120 seconds cover the whole group, not one client.
  const auto all = [&](DISPID id, size_t count) {
    return PumpUntil(
        [&] {
          for (const auto& c : clients) {
            if (c->Count(id) < count) return false;
          }
          return true;
        },
        std::chrono::seconds(120));
  };
  ASSERT_TRUE(all(DISPID_EVENT_Connected, 1));
  for (const auto& c : clients) {
    // The event also counts when it reports an error, so the code it carries is checked
    // separately.
    ASSERT_EQ(c->Last(DISPID_EVENT_Connected).numbers.at(0), 0) << sshd.log();
  }

  std::vector<std::unique_ptr<Text>> keep;
  for (int i = 0; i < kSessions; ++i) {
    keep.push_back(PathText(source));
    keep.push_back(PathText("session-" + std::to_string(i) + ".bin"));
    ASSERT_EQ(clients[i]->com->PutFile(**keep[keep.size() - 2], **keep.back()), S_OK);
  }
  ASSERT_TRUE(all(DISPID_EVENT_Done, 1));
  for (int i = 0; i < kSessions; ++i) {
    // Read before this client's GetFile starts, since Last would afterwards give the download's
    // result instead of the upload's.
    ASSERT_EQ(clients[i]->Last(DISPID_EVENT_Done).numbers.at(0), 0) << i;
    keep.push_back(PathText(local.Path("back-" + std::to_string(i) + ".bin")));
    keep.push_back(PathText("session-" + std::to_string(i) + ".bin"));
    ASSERT_EQ(clients[i]->com->GetFile(**keep[keep.size() - 2], **keep.back()), S_OK);
  }
  ASSERT_TRUE(all(DISPID_EVENT_Done, 2));
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(clients[i]->Last(DISPID_EVENT_Done).numbers.at(0), 0) << i;
    EXPECT_TRUE(Sha256OfFile(local.Path("back-" + std::to_string(i) + ".bin")) == sourceHash) << i;
    unlink(sshd.RootPath("session-" + std::to_string(i) + ".bin").c_str());
  }
}

}  // namespace
}  // namespace bvk::test
