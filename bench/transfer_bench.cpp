// Transfer benchmark: upload and download of one large file over loopback to a private
// OpenSSH sshd, by bvksftp (the component's command-line host, with its default request
// settings) and by OpenSSH's sftp client with one request in flight (-R 1 -B 32768) and with
// its defaults, side by side in the same run, for each cipher suite: aes128-cbc with
// hmac-sha1, aes128-gcm@openssh.com and chacha20-poly1305@openssh.com (both with their
// implicit MACs). Every client of a suite gets exactly that cipher: the server offers nothing
// else. Each client runs as a child process; its wall time, its CPU time (user + system of the
// process and the processes it waited for: sftp and its ssh together) and its peak resident
// memory come from wait4 (bench/bench_support.h).
//
// Settings (environment): BENCH_SIZE_MB (1024), BENCH_RUNS (3, the median is reported),
// BENCH_SUITES (which suites, comma-separated: cbc, gcm, chacha; all by default),
// BENCH_TIMEOUT (seconds per transfer, 900), BENCH_TOOL (the bvksftp to measure),
// BENCH_OURS_ONLY (1: time bvksftp alone, for quick comparisons between builds).
// Exit status: 0 when every transfer finished and the checked copies are exact, else 1.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/peer_sshd.h"

namespace {

using namespace bvk::bench;
using bvk::test::PeerKeyType;
using bvk::test::PeerTempDir;
using bvk::test::SshdOptions;
using bvk::test::SshdPeer;

// One cipher suite: what the server offers, what sftp and bvksftp are told.
struct Suite {
  const char* key;  // for BENCH_SUITES
  Algorithms algorithms;
};
const Suite kSuites[] = {
    {"cbc", {"aes128-cbc", "hmac-sha1", "diffie-hellman-group1-sha1", "ssh-rsa", false}},
    {"gcm", {"aes128-gcm@openssh.com", "hmac-sha2-256", "curve25519-sha256", "rsa-sha2-512", true}},
    {"chacha",
     {"chacha20-poly1305@openssh.com", "hmac-sha2-256", "curve25519-sha256", "rsa-sha2-512", true}},
};

// The targets of this design, checked in the same run.
constexpr double kDownloadTarget = 1.0;    // x OpenSSH sftp -R 1 -B 32768
constexpr double kUploadTarget = 0.9;      // x OpenSSH sftp default
constexpr double kAeadUploadTarget = 1.0;  // x OpenSSH sftp default, with the same AEAD cipher
constexpr double kCpuTarget = 0.5;         // x OpenSSH sftp -R 1 -B 32768's CPU seconds per GiB
constexpr double kRssTargetMiB = 64;

// CPU seconds per GiB that the cipher and MAC alone cost on this machine, through the same
// library: AES-128-CBC over 32 KiB packets and HMAC-SHA1 over each, in one direction. Every
// client pays at least this much for a transfer; it shows how far a CPU target can go.
double CipherAndMacSecondsPerGiB(bool encrypt) {
  constexpr size_t kPacket = 32768;
  constexpr int kPackets = 8192;  // 256 MiB
  std::vector<unsigned char> in(kPacket, 0x5a), out(kPacket + 16);
  unsigned char key[16] = {1}, iv[16] = {2}, mac[EVP_MAX_MD_SIZE];
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* macContext = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                         OSSL_PARAM_construct_end()};
  double seconds = 0;
  if (cipher != nullptr && macContext != nullptr &&
      EVP_CipherInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(cipher, 0) == 1) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < kPackets; ++i) {
      int length = 0;
      size_t macLength = 0;
      EVP_CipherUpdate(cipher, out.data(), &length, in.data(), int(kPacket));
      EVP_MAC_init(macContext, key, sizeof key, params);
      EVP_MAC_update(macContext, encrypt ? in.data() : out.data(), kPacket);
      EVP_MAC_final(macContext, mac, &macLength, sizeof mac);
    }
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& u) {
      return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    seconds = (cpu(after) - cpu(before)) * kGiB / (double(kPacket) * kPackets);
  }
  EVP_MAC_CTX_free(macContext);
  EVP_MAC_free(hmac);
  EVP_CIPHER_CTX_free(cipher);
  return seconds;
}

// The targets against OpenSSH's figures. The CPU targets hold against -R 1 -B 32768, the
// setting closest to the first design (one READ in flight); the ratios against OpenSSH's
// default are shown beside them, with what the cipher and MAC alone cost, below which no
// client can go.
void PrintTargets(const Suite& suite, FigureTable& figures) {
  const Figures& oursDown = figures[{0, Direction::Download}];
  const Figures& oursUp = figures[{0, Direction::Upload}];
  const Figures& oneDown = figures[{1, Direction::Download}];
  const Figures& oneUp = figures[{1, Direction::Upload}];
  const Figures& defDown = figures[{2, Direction::Download}];
  const Figures& defUp = figures[{2, Direction::Upload}];
  const bool aead = suite.algorithms.aead;
  bool allMet = true;
  printf("\ntargets\n");
  // With the AEAD ciphers the download has no target here (bench/delay_bench has it); its
  // ratio is shown below.
  if (!aead) {
    PrintRatio("download: bvksftp / OpenSSH sftp -R 1 -B 32768", oursDown.Speed(), oneDown.Speed(),
               kDownloadTarget, true, oursDown.ok() && oneDown.ok(), &allMet);
  }
  PrintRatio("upload: bvksftp / OpenSSH sftp default", oursUp.Speed(), defUp.Speed(),
             aead ? kAeadUploadTarget : kUploadTarget, true, oursUp.ok() && defUp.ok(), &allMet);
  PrintRatio("download CPU per GiB: bvksftp / OpenSSH -R 1 -B 32768", oursDown.Cpu(), oneDown.Cpu(),
             kCpuTarget, false, oursDown.ok() && oneDown.ok(), &allMet);
  PrintRatio("upload CPU per GiB: bvksftp / OpenSSH -R 1 -B 32768", oursUp.Cpu(), oneUp.Cpu(),
             kCpuTarget, false, oursUp.ok() && oneUp.ok(), &allMet);
  PrintRssTarget(oursDown, oursUp, kRssTargetMiB, &allMet);
  printf("\n%s\n", allMet ? "all targets met" : "not all targets met");

  printf("\nbeside the targets\n");
  PrintPlainRatio("download: bvksftp / OpenSSH sftp default", oursDown.Speed(), defDown.Speed(),
                  oursDown.ok() && defDown.ok());
  if (aead) {
    PrintPlainRatio("download: bvksftp / OpenSSH sftp -R 1 -B 32768", oursDown.Speed(),
                    oneDown.Speed(), oursDown.ok() && oneDown.ok());
  }
  PrintPlainRatio("download CPU per GiB: bvksftp / OpenSSH default", oursDown.Cpu(), defDown.Cpu(),
                  oursDown.ok() && defDown.ok());
  PrintPlainRatio("upload CPU per GiB: bvksftp / OpenSSH default", oursUp.Cpu(), defUp.Cpu(),
                  oursUp.ok() && defUp.ok());
  if (!aead) {
    printf("  %-56s %5.2f s\n", "AES-128-CBC decrypt + HMAC-SHA1 alone, per GiB",
           CipherAndMacSecondsPerGiB(false));
    printf("  %-56s %5.2f s\n", "AES-128-CBC encrypt + HMAC-SHA1 alone, per GiB",
           CipherAndMacSecondsPerGiB(true));
  }
}

int Main() {
  const long sizeMb = EnvNumber("BENCH_SIZE_MB", 1024, 1, 1 << 20);
  const int runs = int(EnvNumber("BENCH_RUNS", 3, 1, 50));
  const int timeout = int(EnvNumber("BENCH_TIMEOUT", 900, 10, 86400));
  const std::string tool = EnvText("BENCH_TOOL", BVKSFTP_TOOL_PATH);
  const long long bytes = (long long)sizeMb * 1024 * 1024;

  if (geteuid() != 0) {
    fprintf(stderr, "the transfer benchmark runs as root (it starts a private sshd)\n");
    return 1;
  }
  if (access(tool.c_str(), X_OK) != 0 || access(kSftp, X_OK) != 0) {
    fprintf(stderr, "needs %s and %s\n", tool.c_str(), kSftp);
    return 1;
  }

  const std::vector<std::string> chosen = SplitList(EnvText("BENCH_SUITES", "cbc,gcm,chacha"));
  bool allRan = true;
  for (const Suite& suite : kSuites) {
    if (std::find(chosen.begin(), chosen.end(), suite.key) == chosen.end()) continue;
    const Algorithms& algorithms = suite.algorithms;
    SshdPeer sshd;
    SshdOptions options;
    options.hostKeys = {PeerKeyType::Rsa};
    options.kex = algorithms.kex;
    options.hostKeyAlgorithms = algorithms.hostKeyAlgorithm;
    options.ciphers = algorithms.cipher;  // every client gets the same cipher and MAC
    options.macs = algorithms.mac;
    options.logLevel = "INFO";  // its "Server listening" line tells the fixture it is up
    if (!sshd.Start(options)) {
      fprintf(stderr, "the private sshd did not start:\n%s\n", sshd.log().c_str());
      return 1;
    }
    PeerTempDir work("bvk-bench");
    TransferBench bench(sshd, algorithms, work.path(), tool, bytes, timeout);
    if (!bench.Prepare()) return 1;

    // bvksftp with the component's own algorithm order (the server offers the suite's cipher
    // alone) and its default requests in flight and read size.
    std::vector<Client> clients = {
        {"bvksftp", true, {"-c", algorithms.cipher, "--algorithm-policy", "0"}},
        {"OpenSSH sftp -R 1 -B 32768", false, {"-R", "1", "-B", "32768"}},
        {"OpenSSH sftp (default)", false, {}},
    };
    if (EnvNumber("BENCH_OURS_ONLY", 0, 0, 1) == 1) clients.resize(1);
    FigureTable figures;

    printf(
        "\ntransfer benchmark: %ld MiB over loopback to OpenSSH sshd (internal-sftp), %s,"
        " %d run%s per client and direction\n",
        sizeMb, algorithms.Describe().c_str(), runs, runs == 1 ? "" : "s");
    allRan =
        RunRounds(
            bench, clients,
            {{Direction::Connect, runs}, {Direction::Upload, runs}, {Direction::Download, runs}},
            sshd.port(), " ", figures) &&
        allRan;
    PrintMedians(clients, figures);
    PrintTargets(suite, figures);
  }

  return allRan ? 0 : 1;
}

}  // namespace

int main() { return Main(); }
