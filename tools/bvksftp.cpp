// bvksftp: a command-line SFTP client built on the bvkSFTP component, using only its public
// object model, with OpenSSH sftp's command line, configuration files, host-key checks,
// interactive session and batch mode. Exit status: 0 success, 1 a failed command (or a usage
// error), 255 when the connection or the log-in failed.
#include <histedit.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.h"
#include "ssh/known_hosts.h"
#include "tools/cli_options.h"
#include "tools/component_host.h"
#include "tools/host_checks.h"
#include "tools/sftp_shell.h"

namespace bvksftp {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitConnection = 255;
constexpr const char* kPasswordVariable = "BVKSFTP_PASSWORD";
constexpr const char* kModuleVariable = "BVKSFTP_MODULE";
constexpr const char* kPassphraseVariable = "BVKSFTP_KEY_PASSPHRASE";
constexpr const char* kProxyPasswordVariable = "BVKSFTP_PROXY_PASSWORD";

// "%40" and the like in the user and password of a proxy URL.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool ParseProxy(const std::string& url, ProxyTypes* type, std::string* user, std::string* password,
                std::string* host, int* port) {
  static const struct {
    const char* scheme;
    ProxyTypes type;
  } kSchemes[] = {{"socks4", ProxySocks4},    {"socks4a", ProxySocks4a},  {"socks5", ProxySocks5},
                  {"http", ProxyWEBStandard}, {"ntlm", ProxyWEBNtlmAuth}, {"relay", ProxyRelay}};
  const size_t separator = url.find("://");
  if (separator == std::string::npos) return false;
  const std::string scheme = url.substr(0, separator);
  bool known = false;
  for (const auto& entry : kSchemes) {
    if (strcasecmp(scheme.c_str(), entry.scheme) == 0) {
      *type = entry.type;
      known = true;
    }
  }
  if (!known) return false;
  std::string rest = url.substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (const size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    rest.erase(0, at + 1);
    const size_t colon = credentials.find(':');
    *user = PercentDecoded(credentials.substr(0, colon));
    if (colon != std::string::npos) *password = PercentDecoded(credentials.substr(colon + 1));
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon + 1 >= rest.size()) return false;
  *host = rest.substr(0, colon);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  char* end = nullptr;
  const long number = strtol(rest.c_str() + colon + 1, &end, 10);
  if (*end != 0 || number < 1 || number > 65535 || host->empty()) return false;
  *port = int(number);
  return true;
}

// A private key file whose key needs a pass phrase: PEM with an ENCRYPTED header or PKCS#8
// encrypted form, or OpenSSH's own format with a cipher other than "none".
bool KeyIsEncrypted(const std::string& file) {
  if (file.find("ENCRYPTED") != std::string::npos) return true;
  if (file.rfind("PuTTY-User-Key-File", 0) == 0) {
    return file.find("Encryption: none") == std::string::npos;
  }
  static const std::string kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const size_t begin = file.find(kBegin);
  if (begin == std::string::npos) return false;
  std::string base64;
  for (size_t i = begin + kBegin.size(); i < file.size() && file[i] != '-'; ++i) {
    if (!isspace(static_cast<unsigned char>(file[i]))) base64.push_back(file[i]);
  }
  std::string bytes;
  // "openssh-key-v1\0", then the cipher's name as an SSH string.
  if (!bvk::Base64Decode(base64.substr(0, 64), bytes) || bytes.size() < 19 + 4) return false;
  const size_t length = (size_t(uint8_t(bytes[15])) << 24) | (size_t(uint8_t(bytes[16])) << 16) |
                        (size_t(uint8_t(bytes[17])) << 8) | size_t(uint8_t(bytes[18]));
  return bytes.compare(19, length, "none") != 0;
}

// The module this program was built with, unless the host says otherwise.
std::string DefaultModule() {
  if (const char* chosen = getenv(kModuleVariable); chosen != nullptr && *chosen != 0) {
    return chosen;
  }
#ifdef BVKSFTP_INSTALLED_MODULE
  // An installed program takes the module installed beside it (relative to its own folder).
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string installed(self, static_cast<size_t>(length));
    installed = installed.substr(0, installed.rfind('/') + 1) + BVKSFTP_INSTALLED_MODULE;
    if (access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  return BVKSFTP_MODULE_PATH;
}

// Reads a line from the terminal, without echo unless `echo`; false when there is no terminal.
bool AskSecret(const std::string& prompt, std::string* answer, bool echo = false) {
  FILE* tty = fopen("/dev/tty", "r+");
  if (tty == nullptr) return false;
  const int fd = fileno(tty);
  termios saved{};
  const bool haveTerminal = tcgetattr(fd, &saved) == 0;
  if (haveTerminal && !echo) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  fputs(prompt.c_str(), tty);
  fflush(tty);
  std::string line;
  int c;
  while ((c = fgetc(tty)) != EOF && c != '\n') line.push_back(char(c));
  if (haveTerminal && !echo) tcsetattr(fd, TCSAFLUSH, &saved);
  if (interruptRequested) {
    // Ctrl-C at the prompt ends the program, as it would end ssh asking the same question.
    fputc('\n', tty);
    fclose(tty);
    explicit_bzero(line.data(), line.size());
    exit(kExitConnection);
  }
  fclose(tty);
  if (c == EOF && line.empty()) return false;
  *answer = std::move(line);
  explicit_bzero(line.data(), line.size());
  return true;
}

std::string ReadFileBytes(const std::string& path, bool* ok) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  *ok = file.is_open() && !file.bad() && !bytes.empty();
  return bytes;
}

// The step a connection failure happened in, by its error number.
std::string ConnectionStep(int code, const Settings& s) {
  const std::string where = "host " + s.host + " port " + std::to_string(s.port);
  if (code == bvkErrTimeout || code == bvkErrCannotResolve || (code >= 10000 && code < 12000) ||
      code == bvkErrProxyClosed || code == bvkErrProxyLoginRefused ||
      (code >= bvkErrNoProxyHostname && code <= bvkErrProxyField)) {
    return "connect to " + where + (s.proxy.empty() ? "" : " through the proxy");
  }
  if (code == bvkErrLoginRefused || code == bvkErrNoMoreAuthMethods ||
      code == bvkErrNoCredentials || code == bvkErrKeyImport || code == bvkErrUnknownKeyType) {
    return s.user + "@" + s.host + ": log-in";
  }
  if (code == bvkErrHostKeyVerification) return "";
  return "ssh with " + where;
}

// The system's words for the socket errors a user meets most, else the component's text.
std::string SocketReason(int code, const std::string& text) {
  switch (code) {
    case 10061:
      return "Connection refused";
    case 10060:
    case bvkErrTimeout:
      return "Connection timed out";
    case 10065:
      return "No route to host";
    case 10051:
      return "Network is unreachable";
    case 10054:
      return "Connection reset by peer";
    default:
      return text;
  }
}

class Program {
 public:
  explicit Program(Settings& settings) : s_(settings) {}

  int Main() {
    std::string error;
    // What the configuration held that is passed over: said once, and only when asked.
    if (s_.verbose > 0) {
      for (const std::string& note : s_.notes) fprintf(stderr, "bvksftp: %s\n", note.c_str());
    }
    if (!s_.proxyJump.empty()) {
      fprintf(stderr, "bvksftp: ProxyJump (-J) is not supported yet\n");
      return kExitConnection;
    }
    if (s_.module.empty()) s_.module = DefaultModule();
    Reporting reporting;
    reporting.progress = s_.progress;
    reporting.verbose = s_.verbose > 0;
    if (!host_.Load(s_.module, s_.registry, reporting, &error)) {
      fprintf(stderr, "bvksftp: %s\n", error.c_str());
      return kExitConnection;
    }
    InstallInterruptHandler();
    if (int failed = Configure(); failed != 0) return failed;
    if (int failed = Connect(); failed != 0) return failed;
    SftpShell shell(host_, s_);
    bool done = false;
    CommandStatus started = shell.Start(&done);
    if (started == CommandStatus::kFailed) return Finish(kExitFailure);
    if (done) return Finish(0);
    if (!s_.command.empty()) {
      return Finish(shell.Run(s_.command) == CommandStatus::kFailed ? kExitFailure : 0);
    }
    if (!s_.batchFile.empty()) return Finish(Batch(shell));
    if (isatty(STDIN_FILENO)) return Finish(Interactive(shell));
    return Finish(Commands(shell, std::cin, false));
  }

 private:
  int Finish(int code) {
    StatesEnum state = Disconnected;
    host_->get_State(&state);
    if (state != Disconnected) host_->Disconnect();
    return code;
  }

  int Usage(const std::string& step, const Outcome& failure) {
    fprintf(stderr, "bvksftp: %s: %s\n", step.c_str(), failure.text.c_str());
    return kExitFailure;
  }

  int Configure() {
    IbvkSFTPCom* c = host_.get();
    host_.ExpectFingerprint(s_.hostKeyMd5);
    // AES before 3DES where only CBC ciphers are offered; a family word of -c chooses another.
    EncryptionsEnum encryption =
        s_.cipher.empty() ? encAES : EncryptionsEnum(CipherFamily(s_.cipher));
    defaultCipher_ = s_.cipher.empty() && s_.cipherList.empty();
    // Without --auth the log-in goes as OpenSSH's does (ConfigureOpenSshLogin); with it, the
    // component's Authentication value decides, with one key and a password asked first.
    const bool openSshLogin = s_.authentication < 0 && host_.second() != nullptr;
    // Keys: the ones named, else the first of the usual ones that is there.
    std::string keyBytes;
    std::string keyFile;
    std::vector<std::string> keys = openSshLogin ? std::vector<std::string>{} : s_.identityFiles;
    const bool keysNamed = !keys.empty();
    if (!openSshLogin && !keysNamed && s_.authentication != 1) {
      for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa", "id_dsa"}) {
        keys.push_back(HomeFolder() + "/.ssh/" + name);
      }
    }
    for (const std::string& file : keys) {
      bool ok = false;
      keyBytes = ReadFileBytes(file, &ok);
      if (ok) {
        keyFile = file;
        break;
      }
      if (keysNamed) {
        fprintf(stderr, "bvksftp: cannot read the key file %s\n", file.c_str());
        return kExitConnection;
      }
    }
    std::string password;
    bool havePassword = false;
    if (char* given = getenv(kPasswordVariable); given != nullptr) {
      password = given;
      havePassword = true;
      // Read once: neither this process's memory nor the commands `!` starts keep it.
      explicit_bzero(given, strlen(given));
      unsetenv(kPasswordVariable);
    }
    int authentication = s_.authentication;
    if (openSshLogin) {
      authentication = authBoth;  // AuthMethods chooses; this only passes Connect's checks
    } else if (authentication < 0) {
      authentication = keyFile.empty() ? authPassword : havePassword ? authBoth : authPubkey;
    }
    if (!openSshLogin && !havePassword &&
        (authentication == authPassword || authentication == authBoth ||
         authentication == authKeyboardInteractive)) {
      if (s_.batchMode || !AskSecret(s_.user + "@" + s_.host + "'s password: ", &password)) {
        fprintf(stderr,
                "%s@%s: Permission denied (no password: set %s or use a key; a terminal is "
                "needed to ask for it).\n",
                s_.user.c_str(), s_.host.c_str(), kPasswordVariable);
        return kExitConnection;
      }
    }
    Bstr hostname(s_.host), login(s_.user), secret(password);
    explicit_bzero(password.data(), password.size());
    const int compression = s_.compression ? s_.compressionLevel : 0;
    const std::pair<const char*, std::function<HRESULT()>> steps[] = {
        {"Hostname", [&] { return c->put_Hostname(hostname.get()); }},
        {"Port", [&] { return c->put_Port(s_.port); }},
        {"Login", [&] { return c->put_Login(login.get()); }},
        {"Password", [&] { return c->put_Password(secret.get()); }},
        {"Authentication",
         [&] { return c->put_Authentication(AuthenticationsEnum(authentication)); }},
        {"Encryption", [&] { return c->put_Encryption(encryption); }},
        {"Compression", [&] { return c->put_Compression(SHORT(compression)); }},
        {"Timeout", [&] { return c->put_Timeout(SHORT(s_.timeout)); }},
        {"BufferSize", [&] { return c->put_BufferSize(LONG(s_.bufferSize)); }},
        {"TransferMode", [&] { return c->put_TransferMode(s_.text ? AscII : Binary); }},
        {"Resume", [&] { return c->put_Resume(s_.resume ? VARIANT_TRUE : VARIANT_FALSE); }},
        {"Timezone", [&] { return c->put_Timezone(ZoneUTC); }},
        // An IPv6 address ([::1]) is reached without -6; names keep IPv4 unless asked.
        {"UseIPv6",
         [&] {
           const bool literal = s_.proxy.empty() && s_.host.find(':') != std::string::npos;
           return c->put_UseIPv6(s_.ipv6 || literal ? VARIANT_TRUE : VARIANT_FALSE);
         }},
        {"Blocking",
         [&] { return c->put_Blocking(s_.nonblocking ? VARIANT_FALSE : VARIANT_TRUE); }},
    };
    for (const auto& [name, put] : steps) {
      const HRESULT hr = put();
      if (FAILED(hr)) return Usage(name, host_.Failure(hr));
    }
    if (int failed = ConfigureProxy(); failed != 0) return failed;
    if (int failed = ConfigureSecond(); failed != 0) return failed;
    if (openSshLogin) return ConfigureOpenSshLogin();
    if (!keyFile.empty() && host_.second() != nullptr) {
      // The pass phrase goes in before the key, which is read when it is set.
      std::string phrase;
      bool havePhrase = false;
      if (const char* given = getenv(kPassphraseVariable); given != nullptr) {
        phrase = given;
        havePhrase = true;
      } else if (KeyIsEncrypted(keyBytes) && !s_.batchMode) {
        havePhrase = AskSecret("Enter passphrase for key '" + keyFile + "': ", &phrase);
      }
      if (havePhrase) {
        Bstr secretPhrase(phrase);
        explicit_bzero(phrase.data(), phrase.size());
        if (const HRESULT hr = host_.second()->put_KeyPassphrase(secretPhrase.get()); FAILED(hr)) {
          return Usage("KeyPassphrase", host_.Failure(hr));
        }
      }
    }
    if (!keyFile.empty()) {
      // The component keeps its own copy; the host's copies of the key do not outlive the call.
      // Key files in a text form go as text, anything else as the bytes of a binary key.
      const bool text =
          keyBytes.rfind("-----BEGIN", 0) == 0 || keyBytes.rfind("PuTTY-User-Key-File", 0) == 0;
      Variant key = text ? Variant::Text(keyBytes) : Variant::Bytes(keyBytes);
      explicit_bzero(keyBytes.data(), keyBytes.size());
      const HRESULT hr = c->put_PrivateKey(*key);
      key.WipeBytes();
      if (FAILED(hr)) {
        if (keysNamed) {
          fprintf(stderr, "bvksftp: key file %s: %s\n", keyFile.c_str(),
                  host_.Failure(hr).text.c_str());
          return kExitConnection;
        }
        // A usual key the component cannot read is passed over, as if it were not there.
        if (authentication == authPubkey) {
          if (s_.batchMode || !AskSecret(s_.user + "@" + s_.host + "'s password: ", &password)) {
            fprintf(stderr, "%s@%s: Permission denied (key %s not usable).\n", s_.user.c_str(),
                    s_.host.c_str(), keyFile.c_str());
            return kExitConnection;
          }
          Bstr typed(password);
          explicit_bzero(password.data(), password.size());
          c->put_Password(typed.get());
          c->put_Authentication(authPassword);
        }
      } else if (s_.verbose > 0) {
        fprintf(stderr, "bvksftp: using the key %s\n", keyFile.c_str());
      }
    }
    return 0;
  }

  // --proxy TYPE://[USER[:PASSWORD]@]HOST:PORT; the password may come from the environment
  // instead, where no process list shows it.
  int ConfigureProxy() {
    if (s_.proxy.empty()) return 0;
    ProxyTypes type = ProxyNone;
    std::string user, password, host;
    int port = 0;
    if (!ParseProxy(s_.proxy, &type, &user, &password, &host, &port)) {
      fprintf(stderr,
              "bvksftp: invalid proxy %s (TYPE://[USER[:PASSWORD]@]HOST:PORT with TYPE socks4, "
              "socks4a, socks5, http, ntlm or relay)\n",
              s_.proxy.c_str());
      return kExitFailure;
    }
    if (const char* given = getenv(kProxyPasswordVariable); given != nullptr) password = given;
    IbvkSFTPCom* c = host_.get();
    Bstr proxyHost(host), proxyLogin(user), proxyPassword(password);
    explicit_bzero(password.data(), password.size());
    const std::pair<const char*, std::function<HRESULT()>> steps[] = {
        {"ProxyType", [&] { return c->put_ProxyType(type); }},
        {"ProxyHostname", [&] { return c->put_ProxyHostname(proxyHost.get()); }},
        {"ProxyPort", [&] { return c->put_ProxyPort(port); }},
        {"ProxyLogin", [&] { return c->put_ProxyLogin(proxyLogin.get()); }},
        {"ProxyPassword", [&] { return c->put_ProxyPassword(proxyPassword.get()); }},
    };
    for (const auto& [name, put] : steps) {
      const HRESULT hr = put();
      if (FAILED(hr)) return Usage(name, host_.Failure(hr));
    }
    return 0;
  }

  // The members of the second interface, where the module has them.
  int ConfigureSecond() { return ConfigureSecondInterface(host_, s_); }

  // The log-in as OpenSSH's client makes it: the agent's keys, then every identity file (the
  // named ones, else the usual ones that exist) with their certificates, then
  // keyboard-interactive and password in PreferredAuthentications' order, the password asked
  // for only once the server asks and retried NumberOfPasswordPrompts times.
  int ConfigureOpenSshLogin() {
    IbvkSFTPCom2* c = host_.second();
    std::string methods;
    for (size_t start = 0; start <= s_.preferredAuthentications.size();) {
      const size_t comma = std::min(s_.preferredAuthentications.find(',', start),
                                    s_.preferredAuthentications.size());
      const std::string name = s_.preferredAuthentications.substr(start, comma - start);
      start = comma + 1;
      const bool wanted = (name == "publickey" && s_.pubkeyAuthentication) ||
                          (name == "password" && s_.passwordAuthentication) ||
                          (name == "keyboard-interactive" && s_.kbdInteractiveAuthentication);
      if (wanted && methods.find(name) == std::string::npos) {
        methods += (methods.empty() ? "" : ",") + name;
      }
    }
    if (methods.empty()) {
      fprintf(stderr, "%s@%s: Permission denied (no authentication method is enabled).\n",
              s_.user.c_str(), s_.host.c_str());
      return kExitConnection;
    }
    methods_ = methods;
    Bstr methodList(methods);
    if (const HRESULT hr = c->put_AuthMethods(methodList.get()); FAILED(hr)) {
      return Usage("AuthMethods", host_.Failure(hr));
    }
    c->put_PasswordPrompts(s_.numberOfPasswordPrompts);
    c->put_KeepAliveInterval(s_.serverAliveInterval);
    c->put_KeepAliveCountMax(s_.serverAliveCountMax);
    if (s_.pubkeyAuthentication) {
      if (int failed = ConfigureIdentities(c); failed != 0) return failed;
    }
    host_.AnswerChallenges([this](const std::string& prompt, std::string* answer) {
      return AnswerChallenge(prompt, answer);
    });
    return 0;
  }

  // The agent's socket: IdentityAgent's path, or SSH_AUTH_SOCK's; none with IdentitiesOnly,
  // which limits the keys to the files named.
  std::string AgentSocket() const {
    std::string agent = s_.identityAgent;
    if (s_.identitiesOnly || agent == "none") return "";
    if (agent.empty() || agent == "SSH_AUTH_SOCK" || agent == "$SSH_AUTH_SOCK") {
      const char* given = getenv("SSH_AUTH_SOCK");
      return given != nullptr ? given : "";
    }
    if (agent[0] == '$') {
      const char* given = getenv(agent.c_str() + 1);
      return given != nullptr ? given : "";
    }
    return ExpandPath(agent, s_);
  }

  int ConfigureIdentities(IbvkSFTPCom2* c) {
    const std::string agent = AgentSocket();
    if (!agent.empty()) {
      Bstr path(agent);
      c->put_AgentSocket(path.get());
      if (s_.verbose > 0) fprintf(stderr, "bvksftp: the agent at %s\n", agent.c_str());
    }
    std::vector<std::string> files = s_.identityFiles;
    const bool named = !files.empty();
    if (!named) {
      // OpenSSH's own order of the usual key files.
      for (const char* name : {"id_rsa", "id_ecdsa", "id_ed25519", "id_dsa"}) {
        files.push_back(HomeFolder() + "/.ssh/" + name);
      }
    }
    std::string certificates;
    for (const std::string& file : s_.certificateFiles) {
      bool ok = false;
      std::string text = ReadFileBytes(file, &ok);
      if (ok) {
        certificates += text + "\n";
      } else {
        fprintf(stderr, "bvksftp: cannot read the certificate file %s\n", file.c_str());
      }
    }
    for (const std::string& file : files) {
      bool ok = false;
      std::string bytes = ReadFileBytes(file, &ok);
      if (!ok) {
        if (named) fprintf(stderr, "bvksftp: no such identity: %s\n", file.c_str());
        continue;
      }
      if (s_.certificateFiles.empty()) {
        // As OpenSSH: a certificate beside the key is used with it.
        std::string certificate = ReadFileBytes(file + "-cert.pub", &ok);
        if (ok) certificates += certificate + "\n";
      }
      std::string phrase;
      if (KeyIsEncrypted(bytes)) {
        if (const char* given = getenv(kPassphraseVariable); given != nullptr) {
          phrase = given;
        } else if (!agent.empty() && !named) {
          // The agent usually holds the usual keys; no question for what it may hold.
          if (s_.verbose > 0) {
            fprintf(stderr, "bvksftp: %s is encrypted; left to the agent\n", file.c_str());
          }
          explicit_bzero(bytes.data(), bytes.size());
          continue;
        } else if (s_.batchMode ||
                   !AskSecret("Enter passphrase for key '" + file + "': ", &phrase)) {
          explicit_bzero(bytes.data(), bytes.size());
          continue;
        }
      }
      const bool text =
          bytes.rfind("-----BEGIN", 0) == 0 || bytes.rfind("PuTTY-User-Key-File", 0) == 0;
      Variant key = text ? Variant::Text(bytes) : Variant::Bytes(bytes);
      explicit_bzero(bytes.data(), bytes.size());
      Bstr secretPhrase(phrase);
      explicit_bzero(phrase.data(), phrase.size());
      const HRESULT hr = c->AddPrivateKey(*key, secretPhrase.get());
      key.WipeBytes();
      if (FAILED(hr)) {
        fprintf(stderr, "bvksftp: key file %s: %s\n", file.c_str(), host_.Failure(hr).text.c_str());
      } else if (s_.verbose > 0) {
        fprintf(stderr, "bvksftp: offering the key %s\n", file.c_str());
      }
    }
    if (!certificates.empty()) {
      Bstr text(certificates);
      if (const HRESULT hr = c->put_Certificate(text.get()); FAILED(hr)) {
        fprintf(stderr, "bvksftp: certificate: %s\n", host_.Failure(hr).text.c_str());
      }
    }
    return 0;
  }

  // LoginChallenge: the server's question on the terminal, as OpenSSH's client asks it.
  bool AnswerChallenge(const std::string& prompt, std::string* answer) {
    IbvkSFTPCom2* c = host_.second();
    Bstr method, instruction;
    VARIANT_BOOL echo = VARIANT_FALSE;
    c->get_ChallengeMethod(method.Out());
    c->get_ChallengeInstruction(instruction.Out());
    c->get_ChallengeEcho(&echo);
    if (s_.batchMode) return false;  // nobody to ask: the default answer stays
    if (method.Utf8() == "password") {
      if (passwordAsked_++ > 0) fprintf(stderr, "Permission denied, please try again.\n");
      return AskSecret(s_.user + "@" + s_.host + "'s password: ", answer);
    }
    if (!instruction.Utf8().empty() && instruction.Utf8() != lastInstruction_) {
      fprintf(stderr, "%s\n", instruction.Utf8().c_str());
    }
    lastInstruction_ = instruction.Utf8();
    return AskSecret(prompt, answer, echo != VARIANT_FALSE);
  }

  int Connect() {
    HostKeyChecker checker(host_, s_);
    host_.CheckHostKey([&] { return checker.Check(); });
    Outcome connected = ConnectOnce();
    if (!connected.ok() && connected.code == bvkErrProtocol && defaultCipher_) {
      // A server without AES at all: the component's full list, with 3DES.
      host_->put_Encryption(encAny);
      connected = ConnectOnce();
    }
    host_.CheckHostKey(nullptr);
    if (connected.ok()) {
      checker.Connected();
      if (!s_.quiet && s_.batchFile.empty()) printf("Connected to %s.\n", s_.destination.c_str());
      if (s_.verbose > 0) {
        for (const std::string& line : host_.ConnectionDetails()) {
          fprintf(stderr, "bvksftp: %s\n", line.c_str());
        }
      }
      WarnUnlessPostQuantum();
      return 0;
    }
    if (checker.refused()) return kExitConnection;  // it has said why
    if (host_.interrupted()) {
      fprintf(stderr, "Interrupt\n");
      return kExitConnection;
    }
    if (connected.code == bvkErrCannotResolve || connected.code == 11001) {
      fprintf(stderr, "Could not resolve hostname %s: Name or service not known\n",
              s_.host.c_str());
      return kExitConnection;
    }
    const std::string step = ConnectionStep(connected.code, s_);
    std::string reason = SocketReason(connected.code, connected.text);
    if ((connected.code == 30015 || connected.code == 30030) && !methods_.empty()) {
      // As OpenSSH words it, with the component's own text (and what went wrong on the way).
      reason = "Permission denied (" + methods_ + "). " + reason;
    }
    if (step.empty()) {
      fprintf(stderr, "%s\n", reason.c_str());
    } else {
      fprintf(stderr, "%s: %s\n", step.c_str(), reason.c_str());
    }
    return kExitConnection;
  }

  // As OpenSSH's client since 10.1: a key exchange that a future quantum computer could
  // break lets a recording of today's session be read then.
  void WarnUnlessPostQuantum() {
    if (s_.quiet || !s_.warnWeakCrypto) return;
    std::string kex = host_.KexAlgorithm();
    if (kex.find("mlkem") != std::string::npos || kex.find("sntrup") != std::string::npos) return;
    fprintf(stderr,
            "bvksftp: warning: connection is not using a post-quantum key exchange algorithm "
            "(%s); it may be vulnerable to \"store now, decrypt later\" attacks\n",
            kex.empty() ? "unknown" : kex.c_str());
  }

  std::string methods_;  // AuthMethods, for the refusal's words
  int passwordAsked_ = 0;
  std::string lastInstruction_;

  Outcome ConnectOnce() {
    Variant hostname = Variant::Missing(), port = Variant::Missing();
    return host_.Run("connect", true, [&] { return host_->Connect(*hostname, *port); });
  }

  // Commands from a stream: echoed as "sftp> LINE". In batch mode a failing command ends the
  // run unless its line starts with '-'; '@' keeps a line from being echoed.
  int Commands(SftpShell& shell, std::istream& in, bool batch) {
    std::string line;
    int status = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      std::string command = line.substr(start);
      bool ignoreError = false, echo = true;
      while (!command.empty() && (command[0] == '-' || command[0] == '@')) {
        if (command[0] == '-')
          ignoreError = true;
        else
          echo = false;
        command.erase(0, 1);
      }
      if (echo) {
        printf("sftp> %s\n", command.c_str());
        fflush(stdout);
      }
      shell.AbortOnError(batch && !ignoreError);
      const CommandStatus done = shell.RunLine(command);
      shell.AbortOnError(false);
      fflush(stdout);
      if (done == CommandStatus::kQuit) break;
      if (done == CommandStatus::kFailed && !ignoreError) {
        status = kExitFailure;
        if (batch) break;
      }
      if (!Alive()) return kExitConnection;
    }
    return status;
  }

  int Batch(SftpShell& shell) {
    if (s_.batchFile == "-") return Commands(shell, std::cin, true);
    std::ifstream file(s_.batchFile);
    if (!file) {
      fprintf(stderr, "bvksftp: cannot read the batch file %s\n", s_.batchFile.c_str());
      return kExitFailure;
    }
    return Commands(shell, file, true);
  }

  // Still connected after a command; otherwise says so.
  bool Alive() {
    StatesEnum state = Disconnected;
    host_->get_State(&state);
    if (state != Disconnected) return true;
    fprintf(stderr, "Connection closed\n");
    return false;
  }

  static SftpShell* completing_;

  static unsigned char CompleteWord(EditLine* editor, int) {
    const LineInfo* info = el_line(editor);
    const std::string typed(info->buffer, size_t(info->cursor - info->buffer));
    std::vector<std::string> found = completing_->Complete(typed);
    if (found.empty()) return CC_ERROR;
    // The word as typed (quotes, backslashes) is replaced by the completed word, escaped.
    const std::string raw = typed.substr(LastWordStart(typed));
    std::vector<std::string> words;
    SplitCommandLine(raw, &words);
    const std::string partial = words.empty() ? "" : words[0];
    std::string common = found[0];
    for (const std::string& f : found) {
      size_t i = 0;
      while (i < common.size() && i < f.size() && common[i] == f[i]) ++i;
      common.resize(i);
    }
    if (common.size() > partial.size() || (found.size() == 1 && common == partial)) {
      std::string insert = EscapedWord(common);
      if (found.size() == 1 && !insert.empty() && insert.back() != '/') insert += " ";
      // The editor counts characters, not bytes.
      int characters = 0;
      for (const char ch : raw) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      el_deletestr(editor, characters);
      el_insertstr(editor, insert.c_str());
      return CC_REDISPLAY;
    }
    fputc('\n', stdout);
    for (const std::string& f : found) printf("%s  ", PrintableName(f).c_str());
    fputc('\n', stdout);
    return CC_REDISPLAY;
  }

  static const char* Prompt(EditLine*) { return "sftp> "; }

  int Interactive(SftpShell& shell) {
    // Multibyte input at the prompt (UTF-8 names) needs the user's character set.
    setlocale(LC_CTYPE, "");
    EditLine* editor = el_init("bvksftp", stdin, stdout, stderr);
    History* lines = history_init();
    HistEvent event;
    history(lines, &event, H_SETSIZE, 100);
    history(lines, &event, H_SETUNIQUE, 1);
    el_set(editor, EL_HIST, history, lines);
    el_set(editor, EL_PROMPT, &Program::Prompt);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_SIGNAL, 1);
    completing_ = &shell;
    el_set(editor, EL_ADDFN, "bvksftp-complete", "complete a command or a path",
           &Program::CompleteWord);
    el_set(editor, EL_BIND, "^I", "bvksftp-complete", nullptr);
    el_source(editor, nullptr);
    int status = 0;
    while (true) {
      // Ctrl-C at the prompt drops the line being typed, as a shell does; end of input ends.
      InstallPromptInterruptHandler();
      int count = 0;
      const char* line = el_gets(editor, &count);
      const bool interrupted = interruptRequested != 0;
      InstallInterruptHandler();
      interruptRequested = 0;
      if (line == nullptr || count <= 0) {
        printf("\n");
        if (interrupted) continue;
        break;
      }
      std::string command(line, size_t(count));
      while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
        command.pop_back();
      }
      if (command.find_first_not_of(" \t") == std::string::npos) continue;
      history(lines, &event, H_ENTER, command.c_str());
      const CommandStatus done = shell.RunLine(command);
      fflush(stdout);
      if (done == CommandStatus::kQuit) break;
      status = done == CommandStatus::kFailed ? kExitFailure : 0;
      if (!Alive()) {
        status = kExitConnection;
        break;
      }
    }
    history_end(lines);
    el_end(editor);
    return status == kExitConnection ? status : 0;
  }

  Settings& s_;
  ComponentHost host_;
  bool defaultCipher_ = true;
};

SftpShell* Program::completing_ = nullptr;

int Main(int argc, char** argv) {
  // Names are shown, escaped where needed, in the user's character set.
  setlocale(LC_CTYPE, "");
  // Each line goes out whole, in order with the error lines between them (as in a 2>&1 log).
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings;
  ParseResult parsed = ParseCommandLine(argc, argv, &settings);
  if (parsed.kind == ParseResult::kHelp) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (parsed.kind == ParseResult::kError) {
    fprintf(stderr, "bvksftp: %s\n", parsed.error.c_str());
    fputs("usage: bvksftp [options] [user@]host[:path] [command [argument ...]] (bvksftp -h)\n",
          stderr);
    return kExitFailure;
  }
  Program program(settings);
  return program.Main();
}

}  // namespace
}  // namespace bvksftp

int main(int argc, char** argv) { return bvksftp::Main(argc, argv); }
