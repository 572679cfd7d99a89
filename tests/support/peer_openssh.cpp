#include "tests/support/peer_openssh.h"

#include <memory>

namespace bvk::test {
namespace {

// Single quotes for /bin/sh.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The askpass script answers every prompt: by the first matching prompt text, otherwise with
// the password.
std::string AskpassScript(const OpenSshLogin& login) {
  std::string script = "#!/bin/sh\ncase \"$1\" in\n";
  for (const auto& [prompt, answer] : login.promptAnswers) {
    std::string pattern;
    for (char c : prompt) {
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
      pattern += c;
    }
    script += "  *" + ShellQuote(pattern) + "*) printf '%s\\n' " + ShellQuote(answer) + " ;;\n";
  }
  script += "  *) printf '%s\\n' " + ShellQuote(login.password) + " ;;\nesac\n";
  return script;
}

struct ClientRun {
  PeerTempDir dir{"bvk-client"};
  std::vector<std::string> env;
  std::vector<std::string> options;
};

void Prepare(const OpenSshLogin& login, bool verbose, ClientRun* run) {
  auto option = [&](const std::string& value) {
    run->options.push_back("-o");
    run->options.push_back(value);
  };
  run->options = {"-F", "/dev/null"};
  if (verbose) run->options.insert(run->options.begin(), "-v");
  if (!verbose) option("LogLevel=ERROR");
  option("StrictHostKeyChecking=no");
  option("UserKnownHostsFile=/dev/null");
  option("GlobalKnownHostsFile=/dev/null");
  option("IdentityAgent=none");
  option("IdentitiesOnly=yes");
  option("ConnectTimeout=10");
  option("FingerprintHash=md5");
  option("KexAlgorithms=" + login.kex);
  option("HostKeyAlgorithms=" + login.hostKeyAlgorithms);
  option("Ciphers=" + login.ciphers);
  option("MACs=" + login.macs);
  option("PubkeyAcceptedAlgorithms=+ssh-rsa,ssh-dss");
  option("NumberOfPasswordPrompts=1");
  if (!login.keyPath.empty()) {
    option("BatchMode=yes");
    option("IdentityFile=" + login.keyPath);
    option("PreferredAuthentications=" +
           (login.authentications.empty() ? "publickey" : login.authentications));
  } else {
    option("BatchMode=no");
    option("PubkeyAuthentication=no");
    option("IdentityFile=/dev/null");
    option("PreferredAuthentications=" + (login.authentications.empty()
                                              ? "password,keyboard-interactive"
                                              : login.authentications));
    std::string askpass = run->dir.Path("askpass");
    WriteWholeFile(askpass, AskpassScript(login), 0755);
    run->env = {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"};
  }
  for (const auto& extra : login.extraOptions) option(extra);
}

}  // namespace

namespace {

std::vector<std::string> SshArgv(const OpenSshLogin& login, const ClientRun& run,
                                 const std::string& command) {
  std::vector<std::string> argv = {"ssh", "-p", std::to_string(login.port)};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  argv.push_back(login.user + "@127.0.0.1");
  argv.push_back(command);
  return argv;
}

}  // namespace

CommandResult RunSsh(const OpenSshLogin& login, const std::string& command) {
  ClientRun run;
  Prepare(login, true, &run);
  return RunCommand(SshArgv(login, run, command), login.timeout, {}, run.env);
}

struct OpenSshSession::Files : ClientRun {};

OpenSshSession::OpenSshSession() = default;
OpenSshSession::~OpenSshSession() { process_.Stop(); }

bool OpenSshSession::Start(const OpenSshLogin& login, const std::string& command, bool subsystem) {
  files_ = std::make_unique<Files>();
  Prepare(login, true, files_.get());
  if (subsystem) files_->options.insert(files_->options.begin(), "-s");
  std::string error;
  return process_.Spawn(SshArgv(login, *files_, command), files_->dir.Path("stderr"), files_->env,
                        &error, subsystem);
}

std::string OpenSshSession::output() const { return process_.StderrTail(); }

CommandResult RunSftpBatch(const OpenSshLogin& login, const std::string& batch) {
  ClientRun run;
  Prepare(login, true, &run);
  // Options before -b: sftp turns on BatchMode for -b, and ssh keeps an option's first value.
  std::vector<std::string> argv = {"sftp", "-P", std::to_string(login.port)};
  argv.insert(argv.end(), login.sftpFlags.begin(), login.sftpFlags.end());
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  argv.push_back("-b");
  argv.push_back("-");
  argv.push_back(login.user + "@127.0.0.1");
  return RunCommand(argv, login.timeout, batch, run.env);
}

CommandResult RunSshSubsystem(const OpenSshLogin& login, const std::string& subsystem,
                              const std::string& input) {
  ClientRun run;
  Prepare(login, false, &run);
  std::vector<std::string> argv = {"ssh", "-p", std::to_string(login.port), "-T", "-s"};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  argv.push_back(login.user + "@127.0.0.1");
  argv.push_back(subsystem);
  return RunCommand(argv, login.timeout, input, run.env);
}

}  // namespace bvk::test
