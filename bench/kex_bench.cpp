// Log-in time by key exchange: the component logs in to the same private sshd (OpenSSH 10's
// from the Debian 13 root of tests/support/trixie_root when it can be had, else this machine's,
// which has sntrup761 but no ML-KEM) with each exchange named exactly, rounds interleaved so the
// exchanges share whatever else the machine does; the median wall time from Connect to the
// Connected event and of the whole client CPU per log-in.
//
// Settings (environment): BENCH_LOGINS (20 per exchange), BENCH_KEX (the exchanges, default
// mlkem768x25519-sha256,sntrup761x25519-sha512,curve25519-sha256; one the server lacks is left
// out with a note).
#include <stdio.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/integration/client.h"
#include "tests/support/peer_sshd.h"
#include "tests/support/trixie_root.h"

namespace {

using namespace bvk::bench;
using bvk::test::PeerKeyType;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One log-in with `kex` offered alone; false when it did not connect.
bool LogIn(bvk::test::SshdPeer& sshd, const std::string& kex, double& wall, double& cpu) {
  bvk::test::Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  client.com.Inside().put_AlgorithmPolicy(algPolicyModernFirst);
  bvk::test::Text list(bvk::AnsiToWide(kex));
  client.com.Inside().put_KexList(list.Bstr());
  double cpuBefore = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  bool ok = client.ConnectBlocking(sshd.port()) == S_OK;
  wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = CpuSeconds() - cpuBefore;
  client.com->Disconnect();
  return ok;
}

}  // namespace

int main() {
  const int logins = int(EnvNumber("BENCH_LOGINS", 20, 1, 1000));
  std::vector<std::string> exchanges = SplitList(
      EnvText("BENCH_KEX", "mlkem768x25519-sha256,sntrup761x25519-sha512,curve25519-sha256"));
  std::string why;
  std::string root = bvk::test::TrixieRoot(&why);
  if (root.empty()) printf("note: %s; this machine's sshd serves instead\n", why.c_str());
  std::string offered;
  for (const std::string& kex : exchanges) offered += (offered.empty() ? "" : ",") + kex;
  bvk::test::SshdPeer sshd;
  if (!sshd.Start({.hostKeys = {PeerKeyType::Ed25519},
                   .stockAlgorithms = true,
                   .logLevel = "INFO",
                   .otherRoot = root,
                   .extraConfig = {"KexAlgorithms " + offered}})) {
    fprintf(stderr, "the sshd did not start\n");
    return 1;
  }
  std::map<std::string, std::vector<double>> walls, cpus;
  for (int round = 0; round < logins; ++round) {
    for (const std::string& kex : exchanges) {
      double wall = 0, cpu = 0;
      if (LogIn(sshd, kex, wall, cpu)) {
        walls[kex].push_back(wall * 1000);
        cpus[kex].push_back(cpu * 1000);
      }
    }
  }
  printf("log-in time by key exchange, %s sshd, %d log-ins each (medians)\n\n",
         root.empty() ? "OpenSSH 9.2" : "OpenSSH 10.0", logins);
  printf("| key exchange | log-in (ms) | client CPU (ms) |\n|---|---|---|\n");
  bool all = true;
  for (const std::string& kex : exchanges) {
    if (walls[kex].empty()) {
      printf("| %s | (the server lacks it) | |\n", kex.c_str());
      continue;
    }
    all = all && int(walls[kex].size()) == logins;
    printf("| %s | %.1f | %.1f |\n", kex.c_str(), Median(walls[kex]), Median(cpus[kex]));
  }
  return all ? 0 : 1;
}
