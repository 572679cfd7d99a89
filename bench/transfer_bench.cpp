// Transfer benchmark: upload and download of one large file over loopback to a private
// OpenSSH sshd, with aes128-cbc and hmac-sha1, by bvksftp (the component's command-line host)
// and by OpenSSH's sftp client with one request in flight (-R 1 -B 32768) and with its
// defaults, side by side in the same run. Each client runs as a child process; its wall time,
// its CPU time (user + system of the process and the processes it waited for: sftp and its
// ssh together) and its peak resident memory come from wait4.
//
// Settings (environment): BENCH_SIZE_MB (1024), BENCH_RUNS (3, the median is reported),
// BENCH_TIMEOUT (seconds per transfer, 900), BENCH_TOOL (the bvksftp to measure),
// BENCH_OURS_ONLY (1: time bvksftp alone, for quick comparisons between builds).
// Exit status: 0 when every transfer finished and the checked copies are exact, else 1.
#include <errno.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_sshd.h"

namespace {

using bvk::test::PeerKeyType;
using bvk::test::PeerTempDir;
using bvk::test::SshdOptions;
using bvk::test::SshdPeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kCipher = "aes128-cbc";
constexpr const char* kMac = "hmac-sha1";
constexpr const char* kKex = "diffie-hellman-group1-sha1";
constexpr const char* kSftp = "/usr/bin/sftp";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;
constexpr double kMB = 1e6;

// The targets of this design, checked in the same run.
constexpr double kDownloadTarget = 1.0;  // x OpenSSH sftp -R 1 -B 32768
constexpr double kUploadTarget = 0.9;    // x OpenSSH sftp default
constexpr double kCpuTarget = 0.5;       // x OpenSSH sftp -R 1 -B 32768's CPU seconds per GiB
constexpr double kRssTargetMiB = 64;

long EnvNumber(const char* name, long fallback, long low, long high) {
  const char* text = getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (*end != 0 || value < low || value > high) {
    fprintf(stderr, "%s=%s is not a number from %ld to %ld; using %ld\n", name, text, low, high,
            fallback);
    return fallback;
  }
  return value;
}

// What one finished child cost.
struct Measured {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system, the child and what it waited for
  double peakRssMiB = 0;  // the largest single process among them
  std::string failure;
};

// Runs argv with stdout and stderr into `logPath`, stdin from /dev/null, extra "NAME=value"
// variables, and kills it at the deadline.
Measured RunMeasured(const std::vector<std::string>& argv, const std::string& logPath,
                     const std::vector<std::string>& extraEnv, int timeoutSeconds) {
  Measured m;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    m.failure = std::string("fork: ") + strerror(errno);
    return m;
  }
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto& variable : extraEnv) putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  rusage usage{};
  bool killed = false;
  while (true) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      m.failure = std::string("wait4: ") + strerror(errno);
      return m;
    }
    if (!killed && Clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.peakRssMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  if (killed) {
    m.failure = "killed after " + std::to_string(timeoutSeconds) + " s";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    m.failure = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "ended by signal " + std::to_string(WTERMSIG(status));
  } else {
    m.ok = true;
  }
  if (!m.ok) {
    std::string log;
    bvk::test::ReadWholeFile(logPath, &log);
    if (log.size() > 2000) log = log.substr(log.size() - 2000);
    m.failure += "; output: " + log;
  }
  return m;
}

// A file of `bytes` pseudo-random bytes (xorshift: cheap, and nothing in it compresses).
bool MakeSourceFile(const std::string& path, long long bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  uint64_t state = 0x9E3779B97F4A7C15ull;
  long long left = bytes;
  bool ok = true;
  while (left > 0 && ok) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const size_t chunk = size_t(std::min<long long>(left, (long long)(block.size() * 8)));
    ok = write(fd, block.data(), chunk) == ssize_t(chunk);
    left -= (long long)chunk;
  }
  return close(fd) == 0 && ok;
}

std::string Sha256OfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "(cannot open " + path + ")";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context, buffer.data(), size_t(got));
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  if (got < 0) return "(read error in " + path + ")";
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

long long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -1;
}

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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Connect: log in and leave at once, the set-up every transfer's wall time includes.
enum class Direction { Connect, Upload, Download };

// One client under test: how it uploads and downloads one file.
struct Client {
  std::string name;
  bool ours = false;
  std::vector<std::string> openSshFlags;  // for sftp: its request settings
};

class Bench {
 public:
  Bench(SshdPeer& sshd, const std::string& work, const std::string& tool, long long bytes,
        int timeout)
      : sshd_(sshd), work_(work), tool_(tool), bytes_(bytes), timeout_(timeout) {}

  std::string SourcePath() const { return work_ + "/source.bin"; }
  const std::string& sourceHash() const { return sourceHash_; }

  bool Prepare() {
    printf("creating a %.0f MiB source file ...\n", double(bytes_) / kMiB);
    fflush(stdout);
    if (!MakeSourceFile(SourcePath(), bytes_)) return false;
    sourceHash_ = Sha256OfFile(SourcePath());
    // The file every download reads, in the server's folder, given to the test account.
    const std::string served = sshd_.RootPath("served.bin");
    unlink(served.c_str());
    if (link(SourcePath().c_str(), served.c_str()) != 0) {
      fprintf(stderr, "cannot link %s into the server's folder: %s\n", SourcePath().c_str(),
              strerror(errno));
      return false;
    }
    return true;
  }

  // One transfer; the result lands in a fresh file that is checked (once per client and
  // direction, when `verify`) and removed.
  Measured Transfer(const Client& client, Direction direction, bool verify) {
    const bool up = direction == Direction::Upload;
    const bool connectOnly = direction == Direction::Connect;
    const std::string tag = client.ours ? "bvksftp" : "openssh" + std::to_string(serial_);
    const std::string remoteName = "up-" + tag + ".bin";
    const std::string localResult = work_ + "/down-" + tag + ".bin";
    const std::string log = work_ + "/" + tag +
                            (connectOnly ? "-connect.log"
                             : up        ? "-up.log"
                                         : "-down.log");
    const std::string resultPath = up ? sshd_.RootPath(remoteName) : localResult;
    unlink(resultPath.c_str());
    ++serial_;

    // Written-back data of the previous step would otherwise slow this one (sshd's log-in
    // writes wait behind it): every measurement starts with clean caches to write.
    sync();
    Measured m;
    if (client.ours) {
      // The component's own algorithm order, so that aes128-cbc is what both clients use.
      std::vector<std::string> argv = {tool_,
                                       "-q",
                                       "-F",
                                       "/dev/null",
                                       "-P",
                                       std::to_string(sshd_.port()),
                                       "-c",
                                       "aes128-cbc",
                                       "--algorithm-policy",
                                       "0",
                                       "-o",
                                       "StrictHostKeyChecking=no",
                                       "-o",
                                       "UserKnownHostsFile=/dev/null",
                                       "--no-progress",
                                       sshd_.login() + "@" + sshd_.host()};
      if (connectOnly) {
        argv.push_back("connect");
      } else if (up) {
        argv.insert(argv.end(), {"put", SourcePath(), remoteName});
      } else {
        argv.insert(argv.end(), {"get", "served.bin", localResult});
      }
      m = RunMeasured(argv, log, {"BVKSFTP_PASSWORD=" + sshd_.password()}, timeout_);
    } else {
      const std::string batch = work_ + "/batch-" + tag;
      // An empty batch logs in and leaves.
      const std::string command = connectOnly ? std::string()
                                  : up        ? "put " + SourcePath() + " " + remoteName + "\n"
                                              : "get served.bin " + localResult + "\n";
      bvk::test::WriteWholeFile(batch, command);
      // -F /dev/null: the system's client configuration (GSSAPI log-in attempts, say) stays
      // out of the measurement; every setting that matters is on the command line.
      std::vector<std::string> argv = {kSftp, "-q", "-F", "/dev/null", "-b", batch};
      argv.insert(argv.end(), client.openSshFlags.begin(), client.openSshFlags.end());
      argv.insert(argv.end(), {"-P",
                               std::to_string(sshd_.port()),
                               "-i",
                               sshd_.clientKey(PeerKeyType::Rsa).privatePath,
                               "-c",
                               kCipher,
                               "-o",
                               std::string("MACs=") + kMac,
                               "-o",
                               std::string("KexAlgorithms=") + kKex,
                               "-o",
                               "HostKeyAlgorithms=ssh-rsa",
                               "-o",
                               "Compression=no",
                               "-o",
                               "BatchMode=yes",
                               "-o",
                               "IdentitiesOnly=yes",
                               "-o",
                               "StrictHostKeyChecking=no",
                               "-o",
                               "UserKnownHostsFile=/dev/null",
                               "-o",
                               "LogLevel=ERROR",
                               sshd_.login() + "@" + sshd_.host()});
      m = RunMeasured(argv, log, {}, timeout_);
    }
    if (m.ok && !connectOnly) {
      const long long size = FileSize(resultPath);
      if (size != bytes_) {
        m.ok = false;
        m.failure =
            "the copy has " + std::to_string(size) + " bytes, not " + std::to_string(bytes_);
      } else if (verify) {
        const std::string hash = Sha256OfFile(resultPath);
        const bool exact = hash == sourceHash_;
        printf("  sha256 of the %s copy by %s: %s\n", up ? "uploaded" : "downloaded",
               client.name.c_str(), exact ? "matches the source" : "DIFFERS from the source");
        if (!exact) {
          m.ok = false;
          m.failure = "sha256 " + hash + " differs from the source's " + sourceHash_;
        }
      }
    }
    unlink(resultPath.c_str());
    return m;
  }

 private:
  SshdPeer& sshd_;
  std::string work_;
  std::string tool_;
  long long bytes_;
  int timeout_;
  std::string sourceHash_;
  int serial_ = 0;
};

struct Figures {
  std::vector<double> mbPerSecond;
  std::vector<double> cpuPerGiB;
  std::vector<double> rssMiB;
  std::vector<double> connectSeconds;  // Direction::Connect only
  std::string failure;
  double Speed() const { return Median(mbPerSecond); }
  double Cpu() const { return Median(cpuPerGiB); }
  double Rss() const {
    return rssMiB.empty() ? 0 : *std::max_element(rssMiB.begin(), rssMiB.end());
  }
  bool ok() const { return failure.empty() && !mbPerSecond.empty(); }
};

std::string Cell(const Figures& f, double value, const char* format) {
  if (!f.ok()) return "failed";
  char text[32];
  snprintf(text, sizeof text, format, value);
  return text;
}

// "1.23x (target >= 1.0x: met)"
void PrintRatio(const char* what, double ours, double theirs, double target, bool atLeast,
                bool available, bool* allMet) {
  if (!available || theirs <= 0) {
    printf("  %-52s n/a\n", what);
    *allMet = false;
    return;
  }
  const double ratio = ours / theirs;
  const bool met = atLeast ? ratio >= target : ratio <= target;
  if (!met) *allMet = false;
  printf("  %-52s %5.2fx  (target %s %.1fx: %s)\n", what, ratio, atLeast ? ">=" : "<=", target,
         met ? "met" : "MISSED");
}

using FigureTable = std::map<std::pair<size_t, Direction>, Figures>;

// Every client in every direction, `runs` times; each round starts with another client, so
// drift of the machine spreads over all.
void RunRounds(Bench& bench, const std::vector<Client>& clients, int runs, long long bytes,
               FigureTable& figures) {
  for (Direction direction : {Direction::Connect, Direction::Upload, Direction::Download}) {
    const char* label = direction == Direction::Connect  ? "connect"
                        : direction == Direction::Upload ? "upload"
                                                         : "download";
    for (int run = 0; run < runs; ++run) {
      for (size_t k = 0; k < clients.size(); ++k) {
        const size_t i = (k + size_t(run)) % clients.size();
        Figures& f = figures[{i, direction}];
        if (!f.failure.empty()) continue;
        const bool verify = f.mbPerSecond.empty() && clients[i].ours;
        Measured m = bench.Transfer(clients[i], direction, verify);
        if (!m.ok) {
          f.failure = m.failure;
          printf("  %s %s run %d: FAILED: %s\n", clients[i].name.c_str(), label, run + 1,
                 m.failure.c_str());
          continue;
        }
        if (direction == Direction::Connect) {
          f.connectSeconds.push_back(m.wallSeconds);
          printf("  %-28s %-8s run %d: %5.2f s, %5.2f s CPU\n", clients[i].name.c_str(), label,
                 run + 1, m.wallSeconds, m.cpuSeconds);
          continue;
        }
        f.mbPerSecond.push_back(double(bytes) / kMB / m.wallSeconds);
        f.cpuPerGiB.push_back(m.cpuSeconds * kGiB / double(bytes));
        f.rssMiB.push_back(m.peakRssMiB);
        printf("  %-28s %-8s run %d: %7.1f MB/s, %5.2f s CPU, %6.1f MiB peak RSS\n",
               clients[i].name.c_str(), label, run + 1, f.mbPerSecond.back(), m.cpuSeconds,
               m.peakRssMiB);
        fflush(stdout);
      }
    }
  }
}

void PrintMedians(const std::vector<Client>& clients, FigureTable& figures) {
  printf(
      "\nmedians (MB/s = 10^6 bytes per second of the whole command's wall time, connection\n"
      "set-up included; CPU = user + system seconds of the client's processes, per GiB moved;\n"
      "connect = wall time of a log-in without transfer)\n\n");
  printf("%-28s %12s %12s %12s %12s %10s %10s\n", "client", "down MB/s", "down CPU/GiB", "up MB/s",
         "up CPU/GiB", "peak RSS", "connect");
  for (size_t i = 0; i < clients.size(); ++i) {
    const Figures& down = figures[{i, Direction::Download}];
    const Figures& up = figures[{i, Direction::Upload}];
    const Figures& connect = figures[{i, Direction::Connect}];
    char rss[32], setUp[32];
    snprintf(rss, sizeof rss, "%.1f MiB", std::max(down.Rss(), up.Rss()));
    snprintf(setUp, sizeof setUp, connect.failure.empty() ? "%.2f s" : "failed",
             Median(connect.connectSeconds));
    printf("%-28s %12s %12s %12s %12s %10s %10s\n", clients[i].name.c_str(),
           Cell(down, down.Speed(), "%.1f").c_str(), Cell(down, down.Cpu(), "%.2f s").c_str(),
           Cell(up, up.Speed(), "%.1f").c_str(), Cell(up, up.Cpu(), "%.2f s").c_str(), rss, setUp);
  }
}

// The targets against OpenSSH's figures. The CPU targets hold against -R 1 -B 32768, the
// setting closest to this design; the ratios against OpenSSH's default are shown beside them,
// with what the cipher and MAC alone cost, below which no client can go.
void PrintTargets(FigureTable& figures) {
  const Figures& oursDown = figures[{0, Direction::Download}];
  const Figures& oursUp = figures[{0, Direction::Upload}];
  const Figures& oneDown = figures[{1, Direction::Download}];
  const Figures& oneUp = figures[{1, Direction::Upload}];
  const Figures& defDown = figures[{2, Direction::Download}];
  const Figures& defUp = figures[{2, Direction::Upload}];
  bool allMet = true;
  printf("\ntargets\n");
  PrintRatio("download: bvksftp / OpenSSH sftp -R 1 -B 32768", oursDown.Speed(), oneDown.Speed(),
             kDownloadTarget, true, oursDown.ok() && oneDown.ok(), &allMet);
  PrintRatio("upload: bvksftp / OpenSSH sftp default", oursUp.Speed(), defUp.Speed(), kUploadTarget,
             true, oursUp.ok() && defUp.ok(), &allMet);
  PrintRatio("download CPU per GiB: bvksftp / OpenSSH -R 1 -B 32768", oursDown.Cpu(), oneDown.Cpu(),
             kCpuTarget, false, oursDown.ok() && oneDown.ok(), &allMet);
  PrintRatio("upload CPU per GiB: bvksftp / OpenSSH -R 1 -B 32768", oursUp.Cpu(), oneUp.Cpu(),
             kCpuTarget, false, oursUp.ok() && oneUp.ok(), &allMet);
  const double rss = std::max(oursDown.Rss(), oursUp.Rss());
  const bool rssKnown = oursDown.ok() || oursUp.ok();
  const bool rssMet = rssKnown && rss < kRssTargetMiB;
  if (!rssMet) allMet = false;
  if (rssKnown) {
    printf("  %-52s %5.1f MiB  (target < %.0f MiB: %s)\n", "peak RSS of bvksftp", rss,
           kRssTargetMiB, rssMet ? "met" : "MISSED");
  } else {
    printf("  %-52s n/a\n", "peak RSS of bvksftp");
  }
  printf("\n%s\n", allMet ? "all targets met" : "not all targets met");

  printf("\nbeside the targets\n");
  const auto show = [](const char* what, const Figures& ours, const Figures& theirs) {
    if (ours.ok() && theirs.ok() && theirs.Cpu() > 0) {
      printf("  %-52s %5.2fx\n", what, ours.Cpu() / theirs.Cpu());
    } else {
      printf("  %-52s n/a\n", what);
    }
  };
  show("download CPU per GiB: bvksftp / OpenSSH default", oursDown, defDown);
  show("upload CPU per GiB: bvksftp / OpenSSH default", oursUp, defUp);
  printf("  %-52s %5.2f s\n", "AES-128-CBC decrypt + HMAC-SHA1 alone, per GiB",
         CipherAndMacSecondsPerGiB(false));
  printf("  %-52s %5.2f s\n", "AES-128-CBC encrypt + HMAC-SHA1 alone, per GiB",
         CipherAndMacSecondsPerGiB(true));
}

int Main() {
  const long sizeMb = EnvNumber("BENCH_SIZE_MB", 1024, 1, 1 << 20);
  const int runs = int(EnvNumber("BENCH_RUNS", 3, 1, 50));
  const int timeout = int(EnvNumber("BENCH_TIMEOUT", 900, 10, 86400));
  const char* toolChoice = getenv("BENCH_TOOL");
  const std::string tool = toolChoice != nullptr && *toolChoice ? toolChoice : BVKSFTP_TOOL_PATH;
  const long long bytes = (long long)sizeMb * 1024 * 1024;

  if (geteuid() != 0) {
    fprintf(stderr, "the transfer benchmark runs as root (it starts a private sshd)\n");
    return 1;
  }
  if (access(tool.c_str(), X_OK) != 0 || access(kSftp, X_OK) != 0) {
    fprintf(stderr, "needs %s and %s\n", tool.c_str(), kSftp);
    return 1;
  }

  SshdPeer sshd;
  SshdOptions options;
  options.hostKeys = {PeerKeyType::Rsa};
  options.kex = std::string(kKex) + ",curve25519-sha256";
  options.ciphers = kCipher;  // every client gets the same cipher and MAC
  options.macs = kMac;
  options.logLevel = "INFO";  // its "Server listening" line tells the fixture it is up
  if (!sshd.Start(options)) {
    fprintf(stderr, "the private sshd did not start:\n%s\n", sshd.log().c_str());
    return 1;
  }
  PeerTempDir work("bvk-bench");
  Bench bench(sshd, work.path(), tool, bytes, timeout);
  if (!bench.Prepare()) return 1;

  std::vector<Client> clients = {
      {"bvksftp", true, {}},
      {"OpenSSH sftp -R 1 -B 32768", false, {"-R", "1", "-B", "32768"}},
      {"OpenSSH sftp (default)", false, {}},
  };
  if (EnvNumber("BENCH_OURS_ONLY", 0, 0, 1) == 1) clients.resize(1);
  FigureTable figures;

  printf(
      "transfer benchmark: %ld MiB over loopback to OpenSSH sshd (internal-sftp), %s + %s,"
      " %d run%s per client and direction\n",
      sizeMb, kCipher, kMac, runs, runs == 1 ? "" : "s");
  RunRounds(bench, clients, runs, bytes, figures);
  bool allRan = true;
  for (const auto& [key, f] : figures) {
    allRan = allRan && (key.second == Direction::Connect ? f.failure.empty() : f.ok());
  }
  PrintMedians(clients, figures);
  PrintTargets(figures);

  return allRan ? 0 : 1;
}

}  // namespace

int main() { return Main(); }
