/*
 * Runs command-line clients as child processes, times them, checks the files they move and prints
 * the results as tables. A caller builds a TransferBench, calls Prepare once so that the source,
 * its hash and the server's copy exist, then hands the bench to RunRounds. For each run, RunRounds
 * calls Transfer, which builds a command line, passes it to RunMeasured and inspects the copy left
 * behind. The figures collect in a FigureTable keyed by client index and direction, and the Print
 * functions reduce them to medians and ratios.
 */
#include "bench/bench_support.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/peer_process.h"

namespace bvk::bench {

using Clock = std::chrono::steady_clock;
using test::PeerKeyType;

// The whole text must be a number: for "12x" strtol stops at the x, so the fallback is used. The
// fallback itself is not checked against the range.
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

// A variable set to the empty string counts as unset. `fallback` must not be null, because a
// std::string is built from it.
std::string EnvText(const char* name, const char* fallback) {
  const char* text = getenv(name);
  return text != nullptr && *text != 0 ? text : fallback;
}

// Spaces are kept, so "a, b" gives "a" and " b"; a text of commas alone gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::vector<int> EnvNumbers(const char* name, const char* fallback, int low, int high) {
  const auto parse = [&](const std::string& text, std::vector<int>* values) {
    // Clearing first matters for the second call: "0,10,x" fails after two numbers were stored,
    // and they must not precede the fallback's.
    values->clear();
    for (const std::string& item : SplitList(text)) {
      char* end = nullptr;
      const long value = strtol(item.c_str(), &end, 10);
      // One bad item rejects the whole list rather than being skipped.
      if (*end != 0 || value < low || value > high) return false;
      values->push_back(int(value));
    }
    // A list without items, such as ",", also counts as unusable.
    return !values->empty();
  };
  std::vector<int> values;
  const std::string given = EnvText(name, fallback);
  if (!parse(given, &values)) {
    fprintf(stderr, "%s=%s is not a list of numbers from %d to %d; using %s\n", name, given.c_str(),
            low, high, fallback);
    // The result is not looked at here, so `fallback` has to be a valid list within the range
    // itself.
    parse(fallback, &values);
  }
  return values;
}

// Forks, runs the command and waits for it, turning each way it can end into `ok` or a `failure`
// text. `argv` must not be empty, and its first item must be a path, since execv does not search
// PATH.
Measured RunMeasured(const std::vector<std::string>& argv, const std::string& logPath,
                     const std::vector<std::string>& extraEnv, int timeoutSeconds) {
  Measured m;
  // Taken before the fork, so the cost of starting the process is part of the wall time.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    m.failure = std::string("fork: ") + strerror(errno);
    return m;
  }
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, which skips flushing stdio buffers inherited from the
    // parent; exit would print their contents a second time. Status 126 means the redirection
    // failed, 127 that execv did.
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // putenv stores the pointer, not a copy; the strings stay alive in the child until execv
    // replaces it.
    for (const auto& variable : extraEnv) putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The child's end wakes a poll on its process descriptor at once, so a log-in's wall time
  // carries no polling step; without one the loop looks every millisecond.
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  // Where the kernel gives no descriptor this is -1, and the loop below sleeps instead of polling.
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  rusage usage{};
  bool killed = false;
  while (true) {
    // Returns 0 while the child still runs. When it has ended, this call both reaps it and fills
    // in `usage`, so it must be the only wait for this pid.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      m.failure = std::string("wait4: ") + strerror(errno);
      if (pidfd >= 0) close(pidfd);
      return m;
    }
    const auto now = Clock::now();
    // The signal is sent once and the loop goes on, because the killed child still has to be
    // reaped and its usage read.
    if (!killed && now > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (pidfd >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      pollfd ready{pidfd, POLLIN, 0};
      // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin; adding
      // one makes it wait 1 ms. With 2500 ms left the waits are at most 1000, 1000 and about 501
      // ms. Past the deadline `left` is negative, hence the fixed 100 ms after a kill.
      poll(&ready, 1, killed ? 100 : int(std::clamp<long long>(left.count() + 1, 1, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (pidfd >= 0) close(pidfd);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.peakRssMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  // Tested before the exit status, which would otherwise report the timeout as a plain end by
  // signal.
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
    test::ReadWholeFile(logPath, &log);
    // Keeps the end of the log, where the final error usually stands: of 5000 bytes, the last
    // 2000.
    if (log.size() > 2000) log = log.substr(log.size() - 2000);
    m.failure += "; output: " + log;
  }
  return m;
}

bool MakeSourceFile(const std::string& path, long long bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  // The start value is fixed, so each call produces the same bytes. It must not be zero: shifts
  // and exclusive-ors of zero stay zero.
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
    // The last block may be partial: 2.5 MiB is written as 1, 1 and 0.5 MiB. For zero bytes the
    // loop never runs and the file is empty.
    const size_t chunk = size_t(std::min<long long>(left, (long long)(block.size() * 8)));
    // A short write, as on a full disk, counts as failure and is not resumed.
    ok = write(fd, block.data(), chunk) == ssize_t(chunk);
    left -= (long long)chunk;
  }
  // close stands first so that it runs even after a failed write; its own result can reveal a late
  // write error.
  return close(fd) == 0 && ok;
}

// Reads the file in 1 MiB pieces and returns 64 lowercase hex digits. A failure returns a text in
// parentheses instead, which can never equal a real digest.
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
  // `got` is 0 at the end of the file and negative after an error. The check waits until the
  // descriptor and the context are released.
  if (got < 0) return "(read error in " + path + ")";
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The -1 for a missing file cannot match an expected size, so Transfer reports such a copy as a
// failure.
long long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -1;
}

// Takes a copy because it sorts. {3, 1, 2} gives 2 and {4, 1, 3, 2} gives 2.5. The 0 for an empty
// list is what the ratio printers treat as not available.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Transfer also puts these names into log file names, so they must stay free of slashes.
const char* DirectionName(Direction direction) {
  switch (direction) {
    case Direction::Connect:
      return "log-in";
    case Direction::Upload:
      return "upload";
    case Direction::Download:
      return "download";
  }
  return "?";
}

// The server is held by reference and must outlive the bench, whose destructor still asks it for a
// path.
TransferBench::TransferBench(test::SshdPeer& sshd, Algorithms algorithms, std::string work,
                             std::string tool, long long bytes, int timeoutSeconds)
    : sshd_(sshd),
      algorithms_(std::move(algorithms)),
      work_(std::move(work)),
      tool_(std::move(tool)),
      bytes_(bytes),
      timeout_(timeoutSeconds) {}

TransferBench::~TransferBench() {
  unlink(sshd_.RootPath("served.bin").c_str());
  // Both names are links to the same data, so the disk space comes back only when the second is
  // gone as well.
  unlink((work_ + "/source.bin").c_str());
}

bool TransferBench::Prepare() {
  const std::string source = work_ + "/source.bin";
  printf("creating a %.0f MiB source file ...\n", double(bytes_) / kMiB);
  fflush(stdout);
  if (!MakeSourceFile(source, bytes_)) return false;
  // Computed once, as the reference for each copy that Transfer verifies.
  sourceHash_ = Sha256OfFile(source);
  // The file every download reads, in the server's folder, given to the test account.
  const std::string served = sshd_.RootPath("served.bin");
  // link fails when the target name exists, so a leftover from an earlier bench on the same server
  // has to go first.
  unlink(served.c_str());
  // A hard link avoids writing the data twice, but requires the work folder and the server's
  // folder to be on one file system.
  if (link(source.c_str(), served.c_str()) != 0) {
    fprintf(stderr, "cannot link %s into the server's folder: %s\n", source.c_str(),
            strerror(errno));
    return false;
  }
  return true;
}

// Builds the argument list for RunMeasured; for sftp it also writes the batch file that the list
// names.
std::vector<std::string> TransferBench::Command(const Client& client, Direction direction, int port,
                                                const std::string& tag, const std::string& local,
                                                const std::string& remote) {
  const std::string key = sshd_.clientKey(PeerKeyType::Rsa).privatePath;
  const std::string destination = sshd_.login() + "@" + sshd_.host();
  // -F /dev/null: the system's client configuration stays out of the measurement; every
  // setting that matters is on the command line. Host keys are neither checked nor kept.
  std::vector<std::string> argv;
  // `algorithms_` is not consulted in this branch, so a cipher for bvksftp has to come in through
  // `client.flags`.
  if (client.ours) {
    argv = {tool_, "-q", "-F", "/dev/null", "--no-progress"};
    argv.insert(argv.end(), client.flags.begin(), client.flags.end());
    argv.insert(argv.end(),
                {"-P", std::to_string(port), "-i", key, "-o", "BatchMode=yes", "-o",
                 "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", destination});
    if (direction == Direction::Connect) {
      argv.push_back("connect");
    } else if (direction == Direction::Upload) {
      argv.insert(argv.end(), {"put", local, remote});
    } else {
      argv.insert(argv.end(), {"get", remote, local});
    }
    return argv;
  }
  // Paths go into the batch unquoted, so they must not contain spaces. The tag differs for each
  // transfer, which gives each its own batch file.
  const std::string batch = work_ + "/batch-" + tag;
  // An empty batch logs in and leaves.
  test::WriteWholeFile(batch, direction == Direction::Connect ? std::string()
                              : direction == Direction::Upload
                                  ? "put " + local + " " + remote + "\n"
                                  : "get " + remote + " " + local + "\n");
  argv = {kSftp, "-q", "-F", "/dev/null", "-b", batch};
  // ssh keeps the first value it gets for an -o setting, so a client's own -o flags win over the
  // common ones that follow.
  argv.insert(argv.end(), client.flags.begin(), client.flags.end());
  argv.insert(argv.end(), {"-P", std::to_string(port), "-i", key, "-c", algorithms_.cipher, "-o",
                           "MACs=" + algorithms_.mac});
  // An empty name leaves the option out, and sftp then proposes its own defaults.
  if (!algorithms_.kex.empty()) argv.insert(argv.end(), {"-o", "KexAlgorithms=" + algorithms_.kex});
  if (!algorithms_.hostKeyAlgorithm.empty()) {
    argv.insert(argv.end(), {"-o", "HostKeyAlgorithms=" + algorithms_.hostKeyAlgorithm});
  }
  argv.insert(argv.end(), {"-o", "Compression=no", "-o", "BatchMode=yes", "-o",
                           "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o",
                           "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", destination});
  return argv;
}

// Runs one command and decides whether it counts: a zero exit status is not enough, the copy must
// also have the right size and, with `verify`, the right hash. The checks come after RunMeasured
// returns, so they add nothing to the figures.
Measured TransferBench::Transfer(const Client& client, Direction direction, int port, bool verify) {
  const bool up = direction == Direction::Upload;
  // The counter keeps names apart within one bench, so copies, logs and batches of different runs
  // do not collide.
  const std::string tag = (client.ours ? "bvksftp" : "openssh") + std::to_string(serial_++);
  const std::string remoteName = up ? "up-" + tag + ".bin" : "served.bin";
  const std::string localPath = up ? work_ + "/source.bin" : work_ + "/down-" + tag + ".bin";
  // The file this transfer creates. It is deleted before and after the run, so it must never name
  // the source or served.bin.
  const std::string resultPath = up ? sshd_.RootPath(remoteName) : localPath;
  const std::string log = work_ + "/" + tag + "-" + DirectionName(direction) + ".log";
  // Without this, a copy left from before could pass the size check although the client wrote
  // nothing.
  if (direction != Direction::Connect) unlink(resultPath.c_str());

  // Written-back data of the previous step would otherwise slow this one (sshd's log-in
  // writes wait behind it): every measurement starts with clean caches to write.
  sync();
  // Command runs while the arguments are evaluated, before RunMeasured starts its clock, so
  // writing the batch file is not timed.
  Measured m =
      RunMeasured(Command(client, direction, port, tag, localPath, remoteName), log, {}, timeout_);
  if (direction == Direction::Connect) return m;
  if (m.ok) {
    const long long size = FileSize(resultPath);
    if (size != bytes_) {
      m.ok = false;
      m.failure = "the copy has " + std::to_string(size) + " bytes, not " + std::to_string(bytes_);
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
  // Removed after failures too, so copies do not pile up on the disk over many runs.
  unlink(resultPath.c_str());
  return m;
}

// The highest peak of the runs, not their median. The empty case is separate because max_element
// would return an end iterator that must not be read.
double Figures::Rss() const {
  return rssMiB.empty() ? 0 : *std::max_element(rssMiB.begin(), rssMiB.end());
}

bool RunRounds(TransferBench& bench, const std::vector<Client>& clients,
               const std::vector<Round>& rounds, int port, const std::string& label,
               FigureTable& figures) {
  bool allRan = true;
  for (const Round& round : rounds) {
    const char* what = DirectionName(round.direction);
    for (int run = 0; run < round.count; ++run) {
      for (size_t k = 0; k < clients.size(); ++k) {
        // Rotates the order by one per run: with two clients, run 0 goes 0, 1 and run 1 goes 1, 0.
        const size_t i = (k + size_t(run)) % clients.size();
        Figures& f = figures[{i, round.direction}];
        // After one failure the client sits out the remaining runs of that direction; its other
        // directions still run.
        if (!f.failure.empty()) continue;
        // True until a first copy has succeeded. Log-ins never fill this list, but Transfer
        // returns before using the flag for them.
        const bool verify = f.mbPerSecond.empty();
        Measured m = bench.Transfer(clients[i], round.direction, port, verify);
        if (!m.ok) {
          f.failure = m.failure;
          allRan = false;
          printf("%s %-28s %-8s run %d: FAILED: %s\n", label.c_str(), clients[i].name.c_str(), what,
                 run + 1, m.failure.c_str());
          continue;
        }
        if (round.direction == Direction::Connect) {
          f.loginSeconds.push_back(m.wallSeconds);
          printf("%s %-28s %-8s run %d: %6.3f s, %5.3f s CPU\n", label.c_str(),
                 clients[i].name.c_str(), what, run + 1, m.wallSeconds, m.cpuSeconds);
        } else {
          const double bytes = double(bench.bytes());
          f.mbPerSecond.push_back(bytes / kMB / m.wallSeconds);
          // Scales to one GiB: 0.5 s of CPU for 256 MiB becomes 2 s per GiB.
          f.cpuPerGiB.push_back(m.cpuSeconds * kGiB / bytes);
          f.rssMiB.push_back(m.peakRssMiB);
          printf("%s %-28s %-8s run %d: %7.1f MB/s, %5.2f s CPU, %6.1f MiB peak RSS\n",
                 label.c_str(), clients[i].name.c_str(), what, run + 1, f.mbPerSecond.back(),
                 m.cpuSeconds, m.peakRssMiB);
        }
        fflush(stdout);
      }
    }
  }
  return allRan;
}

namespace {

// A failure wins over figures gathered before it; "-" means that nothing was run. `format` must
// take exactly one double.
std::string Cell(const Figures& f, double value, const char* format) {
  if (!f.failure.empty()) return "failed";
  if (!f.ok()) return "-";
  char text[32];
  snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// The table is not const because looking up a missing pair inserts empty Figures, which then print
// as "-".
void PrintMedians(const std::vector<Client>& clients, FigureTable& figures) {
  printf(
      "\nmedians (MB/s = 10^6 bytes per second of the whole command's wall time, connection\n"
      "set-up included; CPU = user + system seconds of the client's processes, per GiB moved;\n"
      "peak RSS = the largest client process; log-in = wall time of a log-in without transfer)\n"
      "\n");
  printf("%-28s %10s %12s %10s %12s %10s %9s\n", "client", "down MB/s", "down CPU/GiB", "up MB/s",
         "up CPU/GiB", "peak RSS", "log-in");
  for (size_t i = 0; i < clients.size(); ++i) {
    const Figures& down = figures[{i, Direction::Download}];
    const Figures& up = figures[{i, Direction::Upload}];
    const Figures& login = figures[{i, Direction::Connect}];
    char rss[32];
    // The larger of both directions; log-ins do not enter into it, and without any transfer it
    // reads 0.0 MiB.
    snprintf(rss, sizeof rss, "%.1f MiB", std::max(down.Rss(), up.Rss()));
    printf("%-28s %10s %12s %10s %12s %10s %9s\n", clients[i].name.c_str(),
           Cell(down, down.Speed(), "%.1f").c_str(), Cell(down, down.Cpu(), "%.2f s").c_str(),
           Cell(up, up.Speed(), "%.1f").c_str(), Cell(up, up.Cpu(), "%.2f s").c_str(), rss,
           Cell(login, login.Login(), "%.3f s").c_str());
  }
}

// `atLeast` tells whether higher is better: speeds of 300 against 200 give 1.50x and meet a target
// of 1.5, while CPU of 2 against 5 gives 0.40x and meets an upper limit of 0.5. `*allMet` is only
// ever cleared, so the caller sets it to true before the first call.
void PrintRatio(const std::string& what, double ours, double theirs, double target, bool atLeast,
                bool available, bool* allMet) {
  // Also prevents a division by zero, since the median of no runs is 0.
  if (!available || theirs <= 0) {
    printf("  %-56s %5s\n", what.c_str(), "n/a");
    *allMet = false;
    return;
  }
  const double ratio = ours / theirs;
  // Compares the unrounded ratio, so 1.496 prints as 1.50x and still misses 1.5.
  const bool met = atLeast ? ratio >= target : ratio <= target;
  if (!met) *allMet = false;
  printf("  %-56s %5.2fx  (target %s %.1fx: %s)\n", what.c_str(), ratio,
         atLeast ? ">=" : "<=", target, met ? "met" : "MISSED");
}

void PrintPlainRatio(const std::string& what, double ours, double theirs, bool available) {
  if (!available || theirs <= 0) {
    printf("  %-56s %5s\n", what.c_str(), "n/a");
  } else {
    printf("  %-56s %5.2fx\n", what.c_str(), ours / theirs);
  }
}

// One successful direction is enough for a verdict, and the limit itself does not pass: the peak
// must lie below it.
void PrintRssTarget(const Figures& down, const Figures& up, double targetMiB, bool* allMet) {
  const bool known = down.ok() || up.ok();
  const double rss = std::max(down.Rss(), up.Rss());
  // Without `known`, the 0 of a client that never ran would count as meeting the target.
  const bool met = known && rss < targetMiB;
  if (!met) *allMet = false;
  if (known) {
    printf("  %-56s %5.1f MiB  (target < %.0f MiB: %s)\n", "peak RSS of bvksftp", rss, targetMiB,
           met ? "met" : "MISSED");
  } else {
    printf("  %-56s %5s\n", "peak RSS of bvksftp", "n/a");
  }
}

}  // namespace bvk::bench
