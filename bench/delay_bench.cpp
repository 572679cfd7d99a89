// Distance benchmark: bvksftp with its default settings (64 requests in flight, reads as
// large as the server allows) against OpenSSH's sftp with its defaults, both ways, at several
// round-trip times, to a private OpenSSH sshd that offers one cipher and one MAC, so both
// clients use the same (aes128-ctr and hmac-sha2-256 unless told). A round trip above 0 ms
// goes through bench/delay_relay.py, a relay on loopback that holds each chunk for half the
// round trip in each direction and limits nothing else. Also: the log-in time of both clients
// at each round trip, and many sessions of the component on one thread, each a 1 MiB round
// trip (total time, peak memory).
//
// Each client runs as a child process; its wall time, CPU time (user + system of it and the
// processes it waited for: sftp and its ssh together, bvksftp alone) and peak resident memory
// come from wait4 (bench/bench_support.h). The sessions run in this same program, started
// again with --sessions.
//
// Settings (environment): BENCH_CIPHER (aes128-ctr; a comma-separated list runs each in turn,
// e.g. aes128-ctr,aes128-gcm@openssh.com), BENCH_MAC (hmac-sha2-256, for the ciphers that
// need one), BENCH_RTTS_MS (0,10,50), BENCH_SIZE_MB (1024, at 0 ms), BENCH_DELAY_SIZE_MB (256,
// through the relay), BENCH_RUNS (1 per client and direction; the median is reported),
// BENCH_LOGINS (5 per client and round trip), BENCH_SESSIONS (200; 0 skips that run),
// BENCH_IN_FLIGHT (64) and BENCH_BLOCK (261120) for the sessions, BENCH_TIMEOUT (seconds per
// transfer, 1800), BENCH_TOOL (the bvksftp to measure).
// Exit status: 0 when every transfer finished and every checked copy is exact, else 1.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/integration/client.h"
#include "tests/support/peer_sshd.h"

namespace {

using namespace bvk::bench;
using bvk::test::PeerKeyType;
using bvk::test::PeerTempDir;
using bvk::test::SshdPeer;

// The targets, each against OpenSSH's sftp with its defaults in the same run.
constexpr double kSpeedTarget = 1.0;        // both ways, every round trip
constexpr double kFarDownloadTarget = 1.5;  // download at 50 ms and more
constexpr int kFarRttMs = 50;
constexpr double kCpuTarget = 0.5;    // CPU per GiB at 0 ms
constexpr double kLoginTarget = 0.8;  // at 0 and 10 ms
constexpr int kLoginTargetUpToMs = 10;
constexpr double kRssTargetMiB = 64;

// ---------------------------------------------------------------------------------------------
// Many sessions on one thread, in a child process: --sessions PORT LOGIN COUNT LOCAL, the
// password in BENCH_PASSWORD.
// ---------------------------------------------------------------------------------------------

int SessionsMain(int argc, char** argv) {
  if (argc < 6) return 2;
  const int port = atoi(argv[2]);
  const char* login = argv[3];
  const int count = atoi(argv[4]);
  const std::string local = argv[5];
  const char* password = getenv("BENCH_PASSWORD");
  if (password == nullptr || count < 1) return 2;
  std::vector<std::unique_ptr<bvk::test::Client>> clients;
  bvk::test::Text host(u"127.0.0.1");
  for (int i = 0; i < count; ++i) {
    auto& c = *clients.emplace_back(std::make_unique<bvk::test::Client>());
    c.Apply({.login = login, .password = password});
    c.com.Inside().put_RequestsInFlight(LONG(EnvNumber("BENCH_IN_FLIGHT", 64, 1, 256)));
    c.com.Inside().put_ReadBlockSize(LONG(EnvNumber("BENCH_BLOCK", 261120, 1, 261120)));
    c.com->put_Timeout(900);
    // Today's algorithms first, as the command-line client has it.
    c.com.Inside().put_AlgorithmPolicy(algPolicyModernFirst);
    c.com->put_Blocking(VARIANT_FALSE);
    if (c.com->Connect(*host, bvk::test::Long(port)) != S_OK) return 3;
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
  std::vector<std::unique_ptr<bvk::test::Text>> keep;  // the names live until the calls end
  const auto text = [&](const std::string& value) {
    return **keep.emplace_back(std::make_unique<bvk::test::Text>(bvk::AnsiToWide(value)));
  };
  for (int i = 0; i < count; ++i) {
    const VARIANT from = text(local), to = text("s" + std::to_string(i));
    clients[i]->com->PutFile(from, to);
  }
  if (!all(DISPID_EVENT_Done, 1)) return 5;
  for (int i = 0; i < count; ++i) {
    const VARIANT to = text(local + ".back" + std::to_string(i)),
                  from = text("s" + std::to_string(i));
    clients[i]->com->GetFile(to, from);
  }
  if (!all(DISPID_EVENT_Done, 2)) return 6;
  const std::string hash = Sha256OfFile(local);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string back = local + ".back" + std::to_string(i);
    failed += clients[i]->Last(DISPID_EVENT_Done).numbers.at(0) != 0 || Sha256OfFile(back) != hash;
    unlink(back.c_str());
  }
  return failed == 0 ? 0 : 7;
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
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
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

// The clients: bvksftp as a user starts it (only the cipher named, as for sftp), OpenSSH's
// sftp with its defaults.
constexpr size_t kOurs = 0;
constexpr size_t kTheirs = 1;

bool IsAead(const std::string& cipher) {
  return cipher.find("-gcm@") != std::string::npos ||
         cipher.find("chacha20-poly1305") != std::string::npos;
}

// The targets of one round trip.
void PrintTargets(int rtt, FigureTable& f) {
  const Figures& oursDown = f[{kOurs, Direction::Download}];
  const Figures& oursUp = f[{kOurs, Direction::Upload}];
  const Figures& oursLogin = f[{kOurs, Direction::Connect}];
  const Figures& theirDown = f[{kTheirs, Direction::Download}];
  const Figures& theirUp = f[{kTheirs, Direction::Upload}];
  const Figures& theirLogin = f[{kTheirs, Direction::Connect}];
  const bool down = oursDown.ok() && theirDown.ok(), up = oursUp.ok() && theirUp.ok();
  const bool login = oursLogin.ok() && theirLogin.ok();
  bool allMet = true;
  printf("\ntargets at %d ms (bvksftp / OpenSSH sftp default)\n", rtt);
  PrintRatio("download speed", oursDown.Speed(), theirDown.Speed(),
             rtt >= kFarRttMs ? kFarDownloadTarget : kSpeedTarget, true, down, &allMet);
  PrintRatio("upload speed", oursUp.Speed(), theirUp.Speed(), kSpeedTarget, true, up, &allMet);
  if (rtt == 0) {
    PrintRatio("download CPU per GiB", oursDown.Cpu(), theirDown.Cpu(), kCpuTarget, false, down,
               &allMet);
    PrintRatio("upload CPU per GiB", oursUp.Cpu(), theirUp.Cpu(), kCpuTarget, false, up, &allMet);
  } else {
    PrintPlainRatio("download CPU per GiB (no target here)", oursDown.Cpu(), theirDown.Cpu(), down);
    PrintPlainRatio("upload CPU per GiB (no target here)", oursUp.Cpu(), theirUp.Cpu(), up);
  }
  PrintRssTarget(oursDown, oursUp, kRssTargetMiB, &allMet);
  if (rtt <= kLoginTargetUpToMs) {
    PrintRatio("log-in time", oursLogin.Login(), theirLogin.Login(), kLoginTarget, false, login,
               &allMet);
  } else {
    PrintPlainRatio("log-in time (no target here)", oursLogin.Login(), theirLogin.Login(), login);
  }
  printf("%s at %d ms\n", allMet ? "all targets met" : "not all targets met", rtt);
  fflush(stdout);
}

// One round trip's figures, for the summary table.
struct Row {
  int rtt;
  FigureTable figures;
};

std::string TransferCell(const Figures& f) {
  if (!f.ok()) return "failed";
  char text[96];
  snprintf(text, sizeof text, "%.1f MB/s, %.2f s, %.1f MiB", f.Speed(), f.Cpu(), f.Rss());
  return text;
}

std::string RatioCell(double ours, double theirs, bool available) {
  if (!available || theirs <= 0) return "n/a";
  char text[32];
  snprintf(text, sizeof text, "%.2f×", ours / theirs);
  return text;
}

// A Markdown table of every round trip, for the README.
void PrintSummary(const Algorithms& algorithms, std::vector<Row>& rows) {
  printf(
      "\nsummary, %s (bvksftp default against OpenSSH sftp default; a transfer cell is MB/s,\n"
      "client CPU seconds per GiB and peak RSS; ratios are bvksftp / OpenSSH)\n\n",
      algorithms.Describe().c_str());
  printf("| round trip | what | bvksftp | OpenSSH sftp | speed | CPU per GiB |\n");
  printf("|---|---|---|---|---|---|\n");
  for (Row& row : rows) {
    for (Direction direction : {Direction::Download, Direction::Upload}) {
      const Figures& ours = row.figures[{kOurs, direction}];
      const Figures& theirs = row.figures[{kTheirs, direction}];
      const bool both = ours.ok() && theirs.ok();
      printf("| %d ms | %s | %s | %s | %s | %s |\n", row.rtt, DirectionName(direction),
             TransferCell(ours).c_str(), TransferCell(theirs).c_str(),
             RatioCell(ours.Speed(), theirs.Speed(), both).c_str(),
             RatioCell(ours.Cpu(), theirs.Cpu(), both).c_str());
    }
    const Figures& ours = row.figures[{kOurs, Direction::Connect}];
    const Figures& theirs = row.figures[{kTheirs, Direction::Connect}];
    char mine[32] = "failed", other[32] = "failed";
    if (ours.ok()) snprintf(mine, sizeof mine, "%.3f s", ours.Login());
    if (theirs.ok()) snprintf(other, sizeof other, "%.3f s", theirs.Login());
    printf("| %d ms | log-in | %s | %s | %s | |\n", row.rtt, mine, other,
           RatioCell(ours.Login(), theirs.Login(), ours.ok() && theirs.ok()).c_str());
  }
  fflush(stdout);
}

bool Sessions(SshdPeer& sshd, const std::string& work, const std::string& self, int count,
              int timeout) {
  const std::string source = work + "/session.bin";
  if (!MakeSourceFile(source, 1 << 20)) return false;
  Measured m = RunMeasured({self, "--sessions", std::to_string(sshd.port()), sshd.login(),
                            std::to_string(count), source},
                           work + "/sessions.log", {"BENCH_PASSWORD=" + sshd.password()}, timeout);
  unlink(source.c_str());
  if (!m.ok) {
    printf("\n%d sessions: FAILED %s\n", count, m.failure.c_str());
    return false;
  }
  printf(
      "\n%d sessions of the component on one thread (%ld requests in flight, %ld-byte reads), "
      "each a 1 MiB upload and download, every copy checked: %.2f s, %.2f s CPU, %.1f MiB peak "
      "RSS\n",
      count, EnvNumber("BENCH_IN_FLIGHT", 64, 1, 256), EnvNumber("BENCH_BLOCK", 261120, 1, 261120),
      m.wallSeconds, m.cpuSeconds, m.peakRssMiB);
  return true;
}

int Main(const std::string& self) {
  if (geteuid() != 0) {
    fprintf(stderr, "the distance benchmark runs as root (it starts a private sshd)\n");
    return 1;
  }
  const std::string tool = EnvText("BENCH_TOOL", BVKSFTP_TOOL_PATH);
  if (access(tool.c_str(), X_OK) != 0 || access(kSftp, X_OK) != 0) {
    fprintf(stderr, "needs %s and %s\n", tool.c_str(), kSftp);
    return 1;
  }
  const std::vector<std::string> ciphers = SplitList(EnvText("BENCH_CIPHER", "aes128-ctr"));
  const std::string mac = EnvText("BENCH_MAC", "hmac-sha2-256");
  const std::vector<int> rtts = EnvNumbers("BENCH_RTTS_MS", "0,10,50", 0, 2000);
  const int runs = int(EnvNumber("BENCH_RUNS", 1, 1, 50));
  const int logins = int(EnvNumber("BENCH_LOGINS", 5, 1, 100));
  const long nearMb = EnvNumber("BENCH_SIZE_MB", 1024, 1, 1 << 20);
  const long farMb = EnvNumber("BENCH_DELAY_SIZE_MB", 256, 1, 1 << 20);
  const int sessions = int(EnvNumber("BENCH_SESSIONS", 200, 0, 2000));
  const int timeout = int(EnvNumber("BENCH_TIMEOUT", 1800, 10, 86400));

  bool allRan = true;
  bool sessionsDone = sessions == 0;
  for (const std::string& cipher : ciphers) {
    const Algorithms algorithms{cipher, mac, "", "", IsAead(cipher)};
    SshdPeer sshd;
    bvk::test::SshdOptions options;
    options.hostKeys = {PeerKeyType::Rsa};
    options.kex = "curve25519-sha256";
    options.ciphers = cipher;  // every client gets the same cipher and MAC
    options.macs = mac;
    options.logLevel = "INFO";
    options.extraConfig = {"MaxStartups 1000", "MaxSessions 1000"};
    if (!sshd.Start(options)) {
      fprintf(stderr, "the private sshd did not start:\n%s\n", sshd.log().c_str());
      return 1;
    }
    PeerTempDir work("bvk-delay-bench");
    const std::vector<Client> clients = {
        {"bvksftp (default)", true, {"-c", cipher}},
        {"OpenSSH sftp (default)", false, {}},
    };
    printf(
        "\ndistance benchmark: %s, bvksftp and OpenSSH sftp with their defaults, %d run%s per "
        "client and direction, %d log-ins each\n",
        algorithms.Describe().c_str(), runs, runs == 1 ? "" : "s", logins);
    std::vector<Row> rows;
    for (int rtt : rtts) {
      Relay relay;
      int port = sshd.port();
      if (rtt > 0) {
        if (!relay.Start(work.path(), sshd.port(), rtt / 2.0)) {
          printf("  %d ms: the relay did not start\n", rtt);
          allRan = false;
          continue;
        }
        port = relay.port();
      }
      const long mb = rtt == 0 ? nearMb : farMb;
      printf("\n%d ms round trip, %ld MiB\n", rtt, mb);
      TransferBench bench(sshd, algorithms, work.path(), tool, (long long)mb << 20, timeout);
      if (!bench.Prepare()) return 1;
      char label[16];
      snprintf(label, sizeof label, "  %3d ms", rtt);
      Row& row = rows.emplace_back(Row{rtt, {}});
      allRan = RunRounds(bench, clients,
                         {{Direction::Connect, logins},
                          {Direction::Upload, runs},
                          {Direction::Download, runs}},
                         port, label, row.figures) &&
               allRan;
      PrintMedians(clients, row.figures);
      PrintTargets(rtt, row.figures);
    }
    PrintSummary(algorithms, rows);
    if (!sessionsDone) {
      allRan = Sessions(sshd, work.path(), self, sessions, timeout) && allRan;
      sessionsDone = true;
    }
  }
  return allRan ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--sessions") == 0) return SessionsMain(argc, argv);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  return Main(self);
}
