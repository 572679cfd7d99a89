// Distance benchmark: the component with many requests in flight against OpenSSH's sftp client
// with its defaults, both ways, at several round-trip times, to a private OpenSSH sshd with the
// same cipher and MAC for every client (aes128-ctr and hmac-sha2-256 unless told). A round trip
// above 0 ms goes through bench/delay_relay.py, a relay on loopback that holds each chunk for
// half the round trip in each direction and limits nothing else. Also: the log-in time of both
// clients, and many sessions on one thread, each a 1 MiB round trip (total time, peak memory).
//
// Each client runs as a child process; its wall time, CPU time (user + system of it and the
// processes it waited for: sftp and its ssh together) and peak resident memory come from
// wait4. The component runs in this same program, started again with --component.
//
// Settings (environment): BENCH_RTTS_MS ("0,10,50"), BENCH_SIZE_MB (1024, at 0 ms),
// BENCH_DELAY_SIZE_MB (256, through the relay), BENCH_RUNS (1; the median is reported),
// BENCH_IN_FLIGHT (64), BENCH_BLOCK (261120), BENCH_SESSIONS (200; 0 skips that run),
// BENCH_LOGINS (5 log-ins per client and round trip), BENCH_CIPHER and BENCH_MAC.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/client.h"
#include "tests/support/peer_sshd.h"

namespace {

using bvk::test::PeerKeyType;
using bvk::test::PeerTempDir;
using bvk::test::SshdPeer;
using Clock = std::chrono::steady_clock;

// BENCH_CIPHER and BENCH_MAC change them (aes128-gcm@openssh.com, say).
std::string Cipher() { return getenv("BENCH_CIPHER") ? getenv("BENCH_CIPHER") : "aes128-ctr"; }
std::string Mac() { return getenv("BENCH_MAC") ? getenv("BENCH_MAC") : "hmac-sha2-256"; }
constexpr const char* kSftp = "/usr/bin/sftp";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMB = 1e6;

long EnvNumber(const char* name, long fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  return strtol(text, nullptr, 10);
}

std::vector<int> EnvList(const char* name, const char* fallback) {
  const char* text = getenv(name);
  std::stringstream in(text != nullptr && *text ? text : fallback);
  std::vector<int> values;
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(atoi(item.c_str()));
  return values;
}

struct Measured {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
  double rssMiB = 0;
  std::string failure;
};

Measured Run(const std::vector<std::string>& argv, const std::string& log,
             const std::vector<std::string>& env, int timeout = 1800) {
  Measured m;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto& v : env) putenv(const_cast<char*>(v.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  bool killed = false;
  for (;;) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    if (!killed && Clock::now() - start > std::chrono::seconds(timeout)) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m.wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  m.cpu = s(usage.ru_utime) + s(usage.ru_stime);
  m.rssMiB = double(usage.ru_maxrss) / 1024.0;
  m.ok = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!m.ok) {
    std::string text;
    bvk::test::ReadWholeFile(log, &text);
    m.failure = text.size() > 1500 ? text.substr(text.size() - 1500) : text;
  }
  return m;
}

bool MakeFile(const std::string& path, long long bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> block(1 << 17);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  bool ok = true;
  for (long long left = bytes; left > 0 && ok;) {
    for (auto& w : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      w = state;
    }
    const size_t chunk = size_t(std::min<long long>(left, (long long)block.size() * 8));
    ok = write(fd, block.data(), chunk) == ssize_t(chunk);
    left -= (long long)chunk;
  }
  return close(fd) == 0 && ok;
}

bool SameFiles(const std::string& a, const std::string& b) {
  const int x = open(a.c_str(), O_RDONLY), y = open(b.c_str(), O_RDONLY);
  bool same = x >= 0 && y >= 0;
  std::vector<char> p(1 << 20), q(1 << 20);
  while (same) {
    const ssize_t n = read(x, p.data(), p.size()), k = read(y, q.data(), q.size());
    if (n != k || n < 0) same = false;
    if (n <= 0) break;
    same = same && memcmp(p.data(), q.data(), size_t(n)) == 0;
  }
  if (x >= 0) close(x);
  if (y >= 0) close(y);
  return same;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---------------------------------------------------------------------------------------------
// The component's side, in a child process: --component connect|get|put|sessions PORT ...
// ---------------------------------------------------------------------------------------------

void Configure(bvk::test::Client& c, const char* login, const char* password) {
  c.Apply({.login = login, .password = password});
  c.com.Inside().put_RequestsInFlight(EnvNumber("BENCH_IN_FLIGHT", 64));
  c.com.Inside().put_ReadBlockSize(EnvNumber("BENCH_BLOCK", 261120));
  c.com->put_Timeout(900);
  // Today's algorithms first, as the command-line client has it.
  c.com.Inside().put_AlgorithmPolicy(algPolicyModernFirst);
}

int ComponentMain(int argc, char** argv) {
  // --component MODE PORT LOGIN [REMOTE LOCAL | COUNT LOCAL]; the password in BENCH_PASSWORD.
  if (argc < 5) return 2;
  const std::string mode = argv[2];
  const int port = atoi(argv[3]);
  const char* login = argv[4];
  const char* password = getenv("BENCH_PASSWORD");
  if (password == nullptr) return 2;
  if (mode == "sessions") {
    const int count = atoi(argv[5]);
    const std::string local = argv[6];
    std::vector<std::unique_ptr<bvk::test::Client>> clients;
    bvk::test::Text host(u"127.0.0.1");
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<bvk::test::Client>());
      Configure(*clients.back(), login, password);
      clients.back()->com->put_Blocking(VARIANT_FALSE);
      if (clients.back()->com->Connect(*host, bvk::test::Long(port)) != S_OK) return 3;
    }
    const auto all = [&](DISPID id, size_t n) {
      return bvk::test::PumpUntil(
          [&] {
            for (const auto& c : clients) {
              if (c->Count(id) < n) return false;
            }
            return true;
          },
          std::chrono::seconds(600));
    };
    if (!all(DISPID_EVENT_Connected, 1)) return 4;
    std::vector<std::unique_ptr<bvk::test::Text>> keep;
    for (int i = 0; i < count; ++i) {
      keep.push_back(std::make_unique<bvk::test::Text>(bvk::AnsiToWide(local)));
      keep.push_back(std::make_unique<bvk::test::Text>(bvk::AnsiToWide("s" + std::to_string(i))));
      clients[i]->com->PutFile(**keep[keep.size() - 2], **keep.back());
    }
    if (!all(DISPID_EVENT_Done, 1)) return 5;
    for (int i = 0; i < count; ++i) {
      keep.push_back(
          std::make_unique<bvk::test::Text>(bvk::AnsiToWide(local + ".back" + std::to_string(i))));
      keep.push_back(std::make_unique<bvk::test::Text>(bvk::AnsiToWide("s" + std::to_string(i))));
      clients[i]->com->GetFile(**keep[keep.size() - 2], **keep.back());
    }
    if (!all(DISPID_EVENT_Done, 2)) return 6;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
      failed += clients[i]->Last(DISPID_EVENT_Done).numbers.at(0) != 0 ||
                !SameFiles(local, local + ".back" + std::to_string(i));
      unlink((local + ".back" + std::to_string(i)).c_str());
    }
    return failed == 0 ? 0 : 7;
  }
  bvk::test::Client client;
  Configure(client, login, password);
  if (client.ConnectBlocking(port) != S_OK) return 3;
  if (mode == "connect") return client.com->Disconnect() == S_OK ? 0 : 4;
  if (argc < 7) return 2;
  bvk::test::Text remote(bvk::AnsiToWide(argv[5])), local(bvk::AnsiToWide(argv[6]));
  HRESULT hr =
      mode == "get" ? client.com->GetFile(*local, *remote) : client.com->PutFile(*local, *remote);
  if (hr != S_OK) {
    fprintf(stderr, "%s: %s\n", mode.c_str(), client.com.Inside().ErrorTextValue().c_str());
    return 5;
  }
  return client.com->Disconnect() == S_OK ? 0 : 4;
}

// ---------------------------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------------------------

class Relay {
 public:
  // Listens on a free port and forwards to `target`, holding each chunk `oneWayMs`.
  bool Start(const std::string& folder, int target, double oneWayMs) {
    const std::string ready = folder + "/relay-port";
    unlink(ready.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      const std::string script = std::string(BVK_SOURCE_DIR) + "/bench/delay_relay.py";
      char ms[32];
      snprintf(ms, sizeof ms, "%g", oneWayMs);
      execl("/usr/bin/python3", "python3", script.c_str(), "0", std::to_string(target).c_str(), ms,
            "--ready-file", ready.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      std::string text;
      if (bvk::test::ReadWholeFile(ready, &text) && !text.empty() && text.back() == '\n') {
        port_ = atoi(text.c_str());
        return port_ > 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~Relay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Figures {
  std::vector<double> speed, cpu, rss;
  std::string failure;
};

class Bench {
 public:
  Bench(SshdPeer& sshd, std::string work, std::string self)
      : sshd_(sshd), work_(std::move(work)), self_(std::move(self)) {}

  // One transfer by one client through `port`; `what` is connect, get or put.
  Measured Once(bool ours, const std::string& what, int port, const std::string& local,
                const std::string& remote) {
    const std::string log = work_ + "/last.log";
    if (ours) {
      std::vector<std::string> argv = {self_, "--component", what, std::to_string(port),
                                       sshd_.login()};
      if (what != "connect") argv.insert(argv.end(), {remote, local});
      return Run(argv, log, {"BENCH_PASSWORD=" + sshd_.password()});
    }
    const std::string batch = work_ + "/batch";
    bvk::test::WriteWholeFile(batch, what == "connect" ? std::string()
                                     : what == "get"   ? "get " + remote + " " + local + "\n"
                                                       : "put " + local + " " + remote + "\n");
    return Run({kSftp,
                "-q",
                "-F",
                "/dev/null",
                "-b",
                batch,
                "-P",
                std::to_string(port),
                "-i",
                sshd_.clientKey(PeerKeyType::Rsa).privatePath,
                "-c",
                Cipher(),
                "-o",
                "MACs=" + Mac(),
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
                sshd_.login() + "@" + sshd_.host()},
               log, {});
  }

  // Both clients, both ways, `runs` times, `bytes` each, through `port`.
  void Transfers(int rtt, int port, long long bytes, int runs) {
    const std::string source = work_ + "/source.bin";
    if (!MakeFile(source, bytes) || link(source.c_str(), sshd_.RootPath("served.bin").c_str())) {
      printf("  cannot prepare the %lld-byte file\n", bytes);
      return;
    }
    Figures f[2][2];  // [ours][upload]
    for (int run = 0; run < runs; ++run) {
      for (int up = 0; up < 2; ++up) {
        for (int ours = 0; ours < 2; ++ours) {
          Figures& x = f[ours][up];
          if (!x.failure.empty()) continue;
          const std::string result = up ? sshd_.RootPath("up.bin") : work_ + "/down.bin";
          unlink(result.c_str());
          sync();
          Measured m = up ? Once(ours, "put", port, source, "up.bin")
                          : Once(ours, "get", port, result, "served.bin");
          if (m.ok && !SameFiles(source, result)) {
            m.ok = false;
            m.failure = "the copy differs from the source";
          }
          unlink(result.c_str());
          if (!m.ok) {
            x.failure = m.failure;
            continue;
          }
          x.speed.push_back(double(bytes) / kMB / m.wall);
          x.cpu.push_back(m.cpu * (1 << 30) / double(bytes));
          x.rss.push_back(m.rssMiB);
        }
      }
    }
    unlink(sshd_.RootPath("served.bin").c_str());
    unlink(source.c_str());
    for (int up = 0; up < 2; ++up) {
      for (int ours = 1; ours >= 0; --ours) {
        const Figures& x = f[ours][up];
        const char* who = ours ? "component (in flight)" : "OpenSSH sftp (default)";
        if (!x.failure.empty() || x.speed.empty()) {
          printf("  %3d ms  %-8s %-24s FAILED %s\n", rtt, up ? "upload" : "download", who,
                 x.failure.c_str());
          continue;
        }
        printf("  %3d ms  %-8s %-24s %8.1f MB/s  %6.2f s CPU/GiB  %6.1f MiB peak\n", rtt,
               up ? "upload" : "download", who, Median(x.speed), Median(x.cpu),
               *std::max_element(x.rss.begin(), x.rss.end()));
      }
      const Figures &ours = f[1][up], &theirs = f[0][up];
      if (!ours.speed.empty() && !theirs.speed.empty()) {
        printf("  %3d ms  %-8s speed %.2fx, CPU %.2fx of OpenSSH\n", rtt,
               up ? "upload" : "download", Median(ours.speed) / Median(theirs.speed),
               Median(ours.cpu) / Median(theirs.cpu));
      }
    }
    fflush(stdout);
  }

  void Logins(int rtt, int port, int count) {
    std::vector<double> t[2];
    for (int i = 0; i < count; ++i) {
      for (int ours = 0; ours < 2; ++ours) {
        Measured m = Once(ours, "connect", port, "", "");
        if (m.ok) t[ours].push_back(m.wall);
      }
    }
    if (t[0].empty() || t[1].empty()) {
      printf("  %3d ms  log-in FAILED\n", rtt);
      return;
    }
    printf("  %3d ms  log-in: component %.3f s, OpenSSH sftp %.3f s (%.2fx)\n", rtt, Median(t[1]),
           Median(t[0]), Median(t[1]) / Median(t[0]));
    fflush(stdout);
  }

  void Sessions(int count) {
    const std::string source = work_ + "/session.bin";
    MakeFile(source, 1 << 20);
    Measured m = Run({self_, "--component", "sessions", std::to_string(sshd_.port()), sshd_.login(),
                      std::to_string(count), source},
                     work_ + "/sessions.log", {"BENCH_PASSWORD=" + sshd_.password()});
    if (!m.ok) {
      printf("  %d sessions: FAILED %s\n", count, m.failure.c_str());
      return;
    }
    printf(
        "  %d sessions on one thread, each a 1 MiB round trip: %.2f s, %.2f s CPU, %.1f MiB "
        "peak RSS\n",
        count, m.wall, m.cpu, m.rssMiB);
  }

 private:
  SshdPeer& sshd_;
  std::string work_;
  std::string self_;
};

int Main(const char* self) {
  if (geteuid() != 0) {
    fprintf(stderr, "the benchmark runs as root (it starts a private sshd)\n");
    return 1;
  }
  SshdPeer sshd;
  bvk::test::SshdOptions options;
  options.hostKeys = {PeerKeyType::Rsa};
  options.kex = "curve25519-sha256";
  options.ciphers = Cipher();
  options.macs = Mac();
  options.logLevel = "INFO";
  options.extraConfig = {"MaxStartups 1000", "MaxSessions 1000"};
  if (!sshd.Start(options)) {
    fprintf(stderr, "the private sshd did not start:\n%s\n", sshd.log().c_str());
    return 1;
  }
  PeerTempDir work("bvk-delay-bench");
  Bench bench(sshd, work.path(), self);
  const int runs = int(EnvNumber("BENCH_RUNS", 1));
  printf("distance benchmark: %s + %s, component with %ld requests of %ld bytes in flight\n",
         Cipher().c_str(), Mac().c_str(), EnvNumber("BENCH_IN_FLIGHT", 64),
         EnvNumber("BENCH_BLOCK", 261120));
  for (int rtt : EnvList("BENCH_RTTS_MS", "0,10,50")) {
    Relay relay;
    int port = sshd.port();
    if (rtt > 0) {
      if (!relay.Start(work.path(), sshd.port(), rtt / 2.0)) {
        printf("  %d ms: the relay did not start\n", rtt);
        continue;
      }
      port = relay.port();
    }
    bench.Logins(rtt, port, int(EnvNumber("BENCH_LOGINS", 5)));
    const long mb =
        rtt == 0 ? EnvNumber("BENCH_SIZE_MB", 1024) : EnvNumber("BENCH_DELAY_SIZE_MB", 256);
    bench.Transfers(rtt, port, (long long)mb << 20, runs);
  }
  if (const long sessions = EnvNumber("BENCH_SESSIONS", 200); sessions > 0) {
    bench.Sessions(int(sessions));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--component") == 0) return ComponentMain(argc, argv);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  return Main(self);
}
