// The real proxies: configs, start-up, readiness by connecting, and stop.
#include "tests/support/peer_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bvk::test {
namespace {

// A crypt(3) hash of `password` as `openssl passwd` makes it ("-1": MD5, "-apr1": Apache MD5).
std::string PasswordHash(const std::string& scheme, const std::string& password) {
  CommandResult result = RunCommand({"openssl", "passwd", scheme, "-stdin"},
                                    std::chrono::milliseconds(10000), password + "\n");
  std::string hash = result.output;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return result.ok() ? hash : "";
}

// Squid drops to its own account; its folder must be that account's.
void GiveToSquid(const std::string& path) {
  if (const passwd* account = getpwnam("proxy")) {
    if (chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) {
      ADD_FAILURE() << "chown " << path;
    }
  }
}

}  // namespace

bool ProxyPeer::WriteConfig(const std::string& name, const std::string& text) {
  if (!WriteWholeFile(dir_.Path(name), text)) {
    ADD_FAILURE() << "cannot write " << dir_.Path(name);
    return false;
  }
  return true;
}

std::string ProxyPeer::log() const {
  std::string text = process_.StderrTail();
  if (!extraLog_.empty()) text += "\n--- " + extraLog_ + ":\n" + FileTail(extraLog_, 6000);
  return text;
}

bool ProxyPeer::Launch(const std::vector<std::string>& argv, int waitSeconds) {
  std::string error;
  if (!process_.Spawn(argv, dir_.Path("stderr"), {}, &error)) {
    ADD_FAILURE() << argv[0] << ": " << error;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_.Running()) break;
    if (LoopbackPortAccepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << argv[0] << " did not listen on port " << port_ << "; log:\n" << log();
  Stop();
  return false;
}

bool ProxyPeer::StartDante(const ProxyPeerOptions& o, const std::string& port) {
  std::string method = "none";
  std::string pam;
  if (o.kind == ProxyKind::DantePassword) {
    // PAM finds services only in its own folder: one entry of this proxy's, pointing at a
    // password file in the proxy's folder, so no system account is needed.
    std::string hash = PasswordHash("-1", o.password);
    if (hash.empty() || !WriteConfig("passwd", o.login + ":" + hash + "\n")) return false;
    pamService_ = "bvk-socks-" + std::to_string(getpid()) + "-" + port;
    if (!WriteWholeFile("/etc/pam.d/" + pamService_,
                        "auth required pam_pwdfile.so pwdfile=" + dir_.Path("passwd") +
                            "\naccount required pam_permit.so\n")) {
      ADD_FAILURE() << "cannot write the PAM service";
      return false;
    }
    method = "pam.username";
    pam = "  pam.servicename: " + pamService_ + "\n";
  }
  std::string config = "logoutput: stderr\n";
  config += "internal: 127.0.0.1 port = " + port + "\n";
  config += "external: 127.0.0.1\n";
  config += "clientmethod: none\n";
  config += "socksmethod: " + method + "\n";
  config += "user.privileged: root\nuser.unprivileged: nobody\n";
  config += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n";
  config += "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n";
  config += "  protocol: tcp\n" + pam + "}\n";
  if (!WriteConfig("danted.conf", config)) return false;
  return Launch({"/usr/sbin/danted", "-f", dir_.Path("danted.conf"), "-p", dir_.Path("danted.pid"),
                 "-N", "1"},
                15);
}

bool ProxyPeer::StartSshDynamic(const ProxyPeerOptions& o, const std::string& port) {
  std::vector<std::string> argv = {"/usr/bin/ssh", "-N",
                                   "-F",           "/dev/null",
                                   "-D",           "127.0.0.1:" + port,
                                   "-p",           std::to_string(o.targetPort),
                                   "-i",           o.sshKey};
  for (const char* option : {"BatchMode=yes", "IdentitiesOnly=yes", "StrictHostKeyChecking=no",
                             "UserKnownHostsFile=/dev/null", "ExitOnForwardFailure=yes",
                             "PubkeyAcceptedAlgorithms=+ssh-rsa", "LogLevel=ERROR"}) {
    argv.insert(argv.end(), {"-o", option});
  }
  argv.push_back(o.sshLogin + "@127.0.0.1");
  return Launch(argv, 20);
}

bool ProxyPeer::StartSquid(const ProxyPeerOptions& o, const std::string& port) {
  std::string config = "http_port 127.0.0.1:" + port + "\n";
  if (o.kind == ProxyKind::SquidBasic) {
    std::string hash = PasswordHash("-apr1", o.password);
    if (hash.empty() || !WriteConfig("passwd", o.login + ":" + hash + "\n")) return false;
    GiveToSquid(dir_.Path("passwd"));
    config += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir_.Path("passwd") +
              "\nauth_param basic children 2\nauth_param basic realm bvk\n";
  } else {
    config += "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n";
    config += "auth_param ntlm children 2\n";
  }
  // Squid drops to its own account: its pid file and logs go to a folder of that account's.
  GiveToSquid(dir_.path());
  extraLog_ = dir_.Path("cache.log");
  config += "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  config += "pid_filename " + dir_.Path("squid.pid") + "\n";
  config += "cache_log " + dir_.Path("cache.log") + "\n";
  config += "access_log stdio:" + dir_.Path("access.log") + "\n";
  config += "coredump_dir " + dir_.path() + "\n";
  config += "cache_store_log none\ncache deny all\ncache_mem 8 MB\n";
  config += "visible_hostname bvk-test\nshutdown_lifetime 0 seconds\n";
  if (!WriteConfig("squid.conf", config)) return false;
  // It takes a few seconds to start its helpers before it listens.
  return Launch({"/usr/sbin/squid", "-N", "-f", dir_.Path("squid.conf")}, 40);
}

bool ProxyPeer::Start(const ProxyPeerOptions& o) {
  Stop();
  port_ = FreeLoopbackPort();
  const std::string port = std::to_string(port_);
  switch (o.kind) {
    case ProxyKind::DanteSocks:
    case ProxyKind::DantePassword:
      return StartDante(o, port);
    case ProxyKind::Microsocks: {
      std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", port};
      if (!o.login.empty()) argv.insert(argv.end(), {"-u", o.login, "-P", o.password});
      return Launch(argv, 10);
    }
    case ProxyKind::SshDynamic:
      return StartSshDynamic(o, port);
    case ProxyKind::Tinyproxy: {
      std::string config = "Port " + port +
                           "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Info\n"
                           "User nobody\nGroup nogroup\nAllow 127.0.0.1\n";
      if (!o.login.empty()) config += "BasicAuth " + o.login + " " + o.password + "\n";
      if (!WriteConfig("tinyproxy.conf", config)) return false;
      return Launch({"/usr/bin/tinyproxy", "-d", "-c", dir_.Path("tinyproxy.conf")}, 10);
    }
    case ProxyKind::SquidBasic:
    case ProxyKind::SquidNtlm:
      return StartSquid(o, port);
    case ProxyKind::SocatRelay:
      return Launch({"/usr/bin/socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,fork,reuseaddr",
                     "TCP:127.0.0.1:" + std::to_string(o.targetPort)},
                    10);
  }
  return false;
}

void ProxyPeer::Stop() {
  process_.Stop();
  if (!pamService_.empty()) {
    unlink(("/etc/pam.d/" + pamService_).c_str());
    pamService_.clear();
  }
}

}  // namespace bvk::test

namespace bvk::test {

bool ScriptedProxy::Start(const std::string& stepsJson, int upstreamPort) {
  std::string settings = "{\"events\": " + JsonString(dir_.Path("events")) +
                         ", \"upstream\": " + std::to_string(upstreamPort) +
                         ", \"steps\": " + stepsJson + "}";
  if (!WriteWholeFile(dir_.Path("settings.json"), settings)) {
    ADD_FAILURE() << "cannot write the scripted proxy's settings";
    return false;
  }
  std::string script = std::string(BVK_SOURCE_DIR) + "/tests/peers/scripted_proxy.py";
  std::string error;
  if (!process_.Spawn({kSystemPython, "-B", "-E", "-s", script, dir_.Path("settings.json")},
                      dir_.Path("stderr"), {}, &error)) {
    ADD_FAILURE() << "scripted proxy: " << error;
    return false;
  }
  std::string line;
  if (!process_.ReadLine(&line, std::chrono::milliseconds(15000)) ||
      line.compare(0, 5, "port ") != 0) {
    ADD_FAILURE() << "scripted proxy did not announce its port; stderr:\n" << log();
    process_.Stop();
    return false;
  }
  port_ = std::stoi(line.substr(5));
  return true;
}

std::vector<std::string> ScriptedProxy::events() const {
  std::string text;
  std::vector<std::string> lines;
  if (!ReadWholeFile(dir_.Path("events"), &text)) return lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    for (char& c : line) {
      if (c == '\t') c = ' ';
    }
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace bvk::test
