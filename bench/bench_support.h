// What the benchmarks share: settings from the environment, a client run as a measured child
// process (wall time, CPU time and peak memory from wait4), the source file and its checks,
// the command lines of bvksftp and of OpenSSH's sftp against the private sshd, rounds of
// transfers with every client, and the tables of their medians.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_sshd.h"

namespace bvk::bench {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;
constexpr double kMB = 1e6;
constexpr const char* kSftp = "/usr/bin/sftp";

// A number from the environment, `fallback` when unset; a value outside [low, high] is
// reported and replaced by `fallback`.
long EnvNumber(const char* name, long fallback, long low, long high);
// Text from the environment, `fallback` when unset or empty.
std::string EnvText(const char* name, const char* fallback);
// "a,b,,c" -> {"a", "b", "c"}.
std::vector<std::string> SplitList(const std::string& text);
// A comma-separated list of numbers from [low, high]; `fallback` when unset or not numbers.
std::vector<int> EnvNumbers(const char* name, const char* fallback, int low, int high);

// What one finished child cost.
struct Measured {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system, the child and the processes it waited for
  double peakRssMiB = 0;  // the largest single process among them
  std::string failure;
};

// Runs argv with stdout and stderr into `logPath`, stdin from /dev/null, extra "NAME=value"
// variables, and kills it at the deadline.
Measured RunMeasured(const std::vector<std::string>& argv, const std::string& logPath,
                     const std::vector<std::string>& extraEnv, int timeoutSeconds);

// A file of `bytes` pseudo-random bytes (xorshift: cheap, and nothing in it compresses).
bool MakeSourceFile(const std::string& path, long long bytes);
std::string Sha256OfFile(const std::string& path);
long long FileSize(const std::string& path);
double Median(std::vector<double> values);

// Connect: log in and leave at once (the log-in time).
enum class Direction { Connect, Upload, Download };
const char* DirectionName(Direction direction);

// What the server offers (nothing else) and what both clients are told.
struct Algorithms {
  std::string cipher;
  std::string mac;               // unused by the AEAD ciphers
  std::string kex;               // empty: not named on sftp's command line
  std::string hostKeyAlgorithm;  // the same
  bool aead = false;
  std::string Describe() const { return aead ? cipher : cipher + " + " + mac; }
};

// One client under test.
struct Client {
  std::string name;
  bool ours = false;               // bvksftp; else OpenSSH's sftp
  std::vector<std::string> flags;  // its own options, before the common ones
};

// One file moved both ways by every client, through `port` (the server's, or a relay's in
// front of it). Both clients log in with the same key; each copy is checked by size, and by
// SHA-256 when asked.
class TransferBench {
 public:
  TransferBench(test::SshdPeer& sshd, Algorithms algorithms, std::string work, std::string tool,
                long long bytes, int timeoutSeconds);
  ~TransferBench();
  TransferBench(const TransferBench&) = delete;
  TransferBench& operator=(const TransferBench&) = delete;

  // The source file, its hash, and the server's copy every download reads.
  bool Prepare();
  Measured Transfer(const Client& client, Direction direction, int port, bool verify);
  long long bytes() const { return bytes_; }

 private:
  std::vector<std::string> Command(const Client& client, Direction direction, int port,
                                   const std::string& tag, const std::string& local,
                                   const std::string& remote);

  test::SshdPeer& sshd_;
  Algorithms algorithms_;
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
  std::vector<double> loginSeconds;  // Direction::Connect only
  std::string failure;
  double Speed() const { return Median(mbPerSecond); }
  double Cpu() const { return Median(cpuPerGiB); }
  double Rss() const;
  double Login() const { return Median(loginSeconds); }
  bool ok() const { return failure.empty() && (!mbPerSecond.empty() || !loginSeconds.empty()); }
};
// By client index and direction.
using FigureTable = std::map<std::pair<size_t, Direction>, Figures>;

struct Round {
  Direction direction;
  int count;
};
// Every client, `count` times per direction; each round starts with another client, so drift
// of the machine spreads over all. The first copy of each client and direction is checked by
// SHA-256. `label` starts each printed line ("  10 ms", say). Returns false when anything
// failed.
bool RunRounds(TransferBench& bench, const std::vector<Client>& clients,
               const std::vector<Round>& rounds, int port, const std::string& label,
               FigureTable& figures);

// One line per client: speeds, CPU per GiB, peak memory, log-in time.
void PrintMedians(const std::vector<Client>& clients, FigureTable& figures);

// "  what   1.23x  (target >= 1.0x: met)"; clears *allMet when missed or not available.
void PrintRatio(const std::string& what, double ours, double theirs, double target, bool atLeast,
                bool available, bool* allMet);
// "  what   1.23x" or "n/a".
void PrintPlainRatio(const std::string& what, double ours, double theirs, bool available);
// Peak memory of bvksftp against its target.
void PrintRssTarget(const Figures& down, const Figures& up, double targetMiB, bool* allMet);

}  // namespace bvk::bench
