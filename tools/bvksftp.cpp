// bvksftp: a command-line SFTP client built on the bvkSFTP component, using only its public
// object model. It sets the component's properties from its options, connects, and runs one
// command, or a batch of them, in blocking mode or, with --nonblocking, in non-blocking mode
// with its own message loop. Exit status: 0 success, 1 a failure the component reported (its
// error number and text are printed), 2 a usage error.
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/component_host.h"

namespace bvksftp {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kPasswordVariable = "BVKSFTP_PASSWORD";
constexpr const char* kModuleVariable = "BVKSFTP_MODULE";

const char kUsage[] =
    "usage: bvksftp [options] COMMAND [ARG...]\n"
    "       bvksftp [options] -b FILE        (one command per line; FILE - is standard input)\n"
    "\n"
    "Connection:\n"
    "  -H, --host NAME          server name or address\n"
    "  -P, --port N             server port (22)\n"
    "  -l, --login NAME         user name\n"
    "  -p, --password TEXT      password (default: the environment variable BVKSFTP_PASSWORD)\n"
    "  -i, --key FILE           private key file (PEM, RSA or DSA, without pass phrase)\n"
    "      --auth METHOD        password, pubkey, both, keyboard-interactive or securid\n"
    "                           (default: from what is given)\n"
    "  -e, --encryption NAME    any, 3des, aes, aes128, aes192, aes256, blowfish, cast128\n"
    "  -C, --compression LEVEL  zlib level 1..9, 0 for none (0)\n"
    "  -t, --timeout SECONDS    inactivity time-out, 0 for none (120)\n"
    "      --host-key-md5 FP    refuse a server whose host key has another MD5 fingerprint\n"
    "Transfers:\n"
    "  -B, --buffer-size BYTES  the BufferSize property, 0 for automatic (0)\n"
    "  -a, --text               text mode: line ends converted\n"
    "  -r, --resume             continue interrupted transfers\n"
    "Host:\n"
    "  -n, --nonblocking        non-blocking mode, driven by this program's message loop\n"
    "  -b, --batch FILE         read the commands from FILE\n"
    "      --progress           show transfer progress (default when stderr is a terminal)\n"
    "      --no-progress        never show it\n"
    "  -v, --verbose            report the component's events on standard error\n"
    "      --module PATH        the component module (default: BVKSFTP_MODULE, else the one\n"
    "                           installed beside this program, else the one it was built with)\n"
    "      --registry FILE      register the module in the registry hive FILE and create the\n"
    "                           component by its programmatic identifier (default: straight\n"
    "                           from the module's class factory)\n"
    "  -h, --help               this text\n"
    "\n"
    "Commands:\n"
    "  connect                  connect, show the server and the ciphers, disconnect\n"
    "  put LOCAL [REMOTE]       upload a file\n"
    "  get REMOTE [LOCAL]       download a file\n"
    "  ls [PATH]                list a directory (the server's long lines)\n"
    "  stat PATH                size, owner, permissions and times of a path\n"
    "  mkdir PATH               make a directory\n"
    "  rmdir PATH               remove a directory\n"
    "  rm PATH                  remove a file\n"
    "  rename OLD NEW           rename a file or directory\n"
    "  realpath [PATH]          the server's absolute form of a path (default .)\n";

struct Options {
  std::string host;
  int port = 22;
  std::string login;
  std::string password;
  bool havePassword = false;
  std::string keyFile;
  int authentication = -1;  // -1: chosen from what is given
  int encryption = encAny;
  int compression = 0;
  int timeout = 120;
  std::string fingerprint;
  long bufferSize = 0;
  bool text = false;
  bool resume = false;
  bool nonblocking = false;
  std::string batch;
  Reporting reporting;
  std::string module;
  std::string registry;  // create through this registry hive instead of the class factory
  std::vector<std::string> command;  // from the command line
};

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  const long number = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || number < low || number > high) return false;
  *value = number;
  return true;
}

bool ParseEncryption(std::string name, int* value) {
  if (strncasecmp(name.c_str(), "enc", 3) == 0) name.erase(0, 3);
  static const struct {
    const char* name;
    EncryptionsEnum value;
  } kNames[] = {{"any", encAny},       {"des", encDES},           {"3des", enc3DES},
                {"aes", encAES},       {"blowfish", encBLOWFISH}, {"aes128", encAES128},
                {"aes192", encAES192}, {"aes256", encAES256},     {"cast128", encCAST128}};
  for (const auto& entry : kNames) {
    if (strcasecmp(name.c_str(), entry.name) == 0) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

bool ParseAuthentication(const std::string& name, int* value) {
  static const struct {
    const char* name;
    AuthenticationsEnum value;
  } kNames[] = {{"password", authPassword},
                {"pubkey", authPubkey},
                {"both", authBoth},
                {"keyboard-interactive", authKeyboardInteractive},
                {"securid", authSecurID}};
  for (const auto& entry : kNames) {
    if (strcasecmp(name.c_str(), entry.name) == 0) {
      *value = entry.value;
      return true;
    }
  }
  return false;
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

enum { kOptAuth = 256, kOptFingerprint, kOptProgress, kOptNoProgress, kOptModule, kOptRegistry };

// Takes one option into *o; the name of what was wrong with its value, or null.
const char* ApplyOption(int c, const char* value, Options* o) {
  long number = 0;
  switch (c) {
    case 'H':
      o->host = value;
      break;
    case 'P':
      if (ParseNumber(value, 1, 65535, &number))
        o->port = int(number);
      else
        return "port";
      break;
    case 'l':
      o->login = value;
      break;
    case 'p':
      o->password = value;
      o->havePassword = true;
      break;
    case 'i':
      o->keyFile = value;
      break;
    case kOptAuth:
      if (!ParseAuthentication(value, &o->authentication)) return "authentication method";
      break;
    case 'e':
      if (!ParseEncryption(value, &o->encryption)) return "encryption";
      break;
    case 'C':
      // The component checks the range itself and says why it refuses.
      if (ParseNumber(value, -32768, 32767, &number))
        o->compression = int(number);
      else
        return "compression level";
      break;
    case 't':
      if (ParseNumber(value, 0, 32767, &number))
        o->timeout = int(number);
      else
        return "time-out";
      break;
    case kOptFingerprint:
      o->fingerprint = value;
      break;
    case 'B':
      if (ParseNumber(value, 0, 0x7FFFFFFF, &number))
        o->bufferSize = number;
      else
        return "buffer size";
      break;
    case 'a':
      o->text = true;
      break;
    case 'r':
      o->resume = true;
      break;
    case 'n':
      o->nonblocking = true;
      break;
    case 'b':
      o->batch = value;
      break;
    case kOptProgress:
      o->reporting.progress = true;
      break;
    case kOptNoProgress:
      o->reporting.progress = false;
      break;
    case 'v':
      o->reporting.verbose = true;
      break;
    case kOptModule:
      o->module = value;
      break;
    case kOptRegistry:
      o->registry = value;
      break;
    default:
      break;
  }
  return nullptr;
}

// False after printing why; *exitCode tells 0 (help) from a usage error.
bool ParseOptions(int argc, char** argv, Options* o, int* exitCode) {
  static const option kLong[] = {
      {"host", required_argument, nullptr, 'H'},
      {"port", required_argument, nullptr, 'P'},
      {"login", required_argument, nullptr, 'l'},
      {"password", required_argument, nullptr, 'p'},
      {"key", required_argument, nullptr, 'i'},
      {"auth", required_argument, nullptr, kOptAuth},
      {"encryption", required_argument, nullptr, 'e'},
      {"compression", required_argument, nullptr, 'C'},
      {"timeout", required_argument, nullptr, 't'},
      {"host-key-md5", required_argument, nullptr, kOptFingerprint},
      {"buffer-size", required_argument, nullptr, 'B'},
      {"text", no_argument, nullptr, 'a'},
      {"resume", no_argument, nullptr, 'r'},
      {"nonblocking", no_argument, nullptr, 'n'},
      {"batch", required_argument, nullptr, 'b'},
      {"progress", no_argument, nullptr, kOptProgress},
      {"no-progress", no_argument, nullptr, kOptNoProgress},
      {"verbose", no_argument, nullptr, 'v'},
      {"module", required_argument, nullptr, kOptModule},
      {"registry", required_argument, nullptr, kOptRegistry},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  *exitCode = kExitUsage;
  o->reporting.progress = isatty(STDERR_FILENO) != 0;
  o->module = DefaultModule();
  if (const char* password = getenv(kPasswordVariable); password != nullptr) {
    o->password = password;
    o->havePassword = true;
  }
  opterr = 0;
  int c;
  // "+": options end at the first command word, so file names after it may start with "-".
  while ((c = getopt_long(argc, argv, "+H:P:l:p:i:e:C:t:B:arnb:vh", kLong, nullptr)) != -1) {
    if (c == 'h') {
      fputs(kUsage, stdout);
      *exitCode = 0;
      return false;
    }
    if (c == '?' || c == ':') {
      fprintf(stderr, "bvksftp: unknown option or missing value: %s\n", argv[optind - 1]);
      fputs(kUsage, stderr);
      return false;
    }
    if (const char* bad = ApplyOption(c, optarg, o); bad != nullptr) {
      fprintf(stderr, "bvksftp: invalid %s: %s\n", bad, optarg);
      return false;
    }
  }
  for (int i = optind; i < argc; ++i) o->command.emplace_back(argv[i]);
  if (o->command.empty() == o->batch.empty()) {
    fprintf(stderr, "bvksftp: give one command, or a batch file with -b\n");
    fputs(kUsage, stderr);
    return false;
  }
  if (o->host.empty()) {
    fprintf(stderr, "bvksftp: no server given (--host)\n");
    return false;
  }
  return true;
}

// Words of one batch line: blanks separate them; double quotes group, a backslash takes the
// next character as it is. False for an unterminated quote.
bool SplitLine(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      inWord = true;
    } else if (ch == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (ch == ' ' || ch == '\t' || ch == '\r')) {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(ch);
      inWord = true;
    }
  }
  if (inWord) words->push_back(word);
  return !quoted;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Turns the component's CR LF line ends into the terminal's.
std::string Lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

class Client {
 public:
  Client(ComponentHost& host, const Options& options) : host_(host), options_(options) {}

  // Sets the properties the options name; a refusal (with the component's text) ends here.
  Outcome Configure() {
    IbvkSFTPCom* c = host_.get();
    host_.ExpectFingerprint(options_.fingerprint);
    Bstr hostname(options_.host), login(options_.login), password(options_.password);
    int authentication = options_.authentication;
    if (authentication < 0) {
      authentication = options_.keyFile.empty() ? authPassword
                       : options_.havePassword  ? authBoth
                                                : authPubkey;
    }
    const std::pair<const char*, std::function<HRESULT()>> steps[] = {
        {"Hostname", [&] { return c->put_Hostname(hostname.get()); }},
        {"Port", [&] { return c->put_Port(options_.port); }},
        {"Login", [&] { return c->put_Login(login.get()); }},
        {"Password", [&] { return c->put_Password(password.get()); }},
        {"Authentication",
         [&] { return c->put_Authentication(AuthenticationsEnum(authentication)); }},
        {"Encryption", [&] { return c->put_Encryption(EncryptionsEnum(options_.encryption)); }},
        {"Compression", [&] { return c->put_Compression(SHORT(options_.compression)); }},
        {"Timeout", [&] { return c->put_Timeout(SHORT(options_.timeout)); }},
        {"BufferSize", [&] { return c->put_BufferSize(LONG(options_.bufferSize)); }},
        {"TransferMode", [&] { return c->put_TransferMode(options_.text ? AscII : Binary); }},
        {"Resume", [&] { return c->put_Resume(options_.resume ? VARIANT_TRUE : VARIANT_FALSE); }},
        {"Timezone", [&] { return c->put_Timezone(ZoneUTC); }},
        {"Blocking",
         [&] { return c->put_Blocking(options_.nonblocking ? VARIANT_FALSE : VARIANT_TRUE); }},
    };
    for (const auto& [name, put] : steps) {
      const HRESULT hr = put();
      if (FAILED(hr)) {
        Outcome failure = host_.Failure(hr);
        failure.text = std::string(name) + ": " + failure.text;
        return failure;
      }
    }
    if (!options_.keyFile.empty()) {
      std::ifstream file(options_.keyFile, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!file.is_open() || file.bad() || bytes.empty()) {
        return {0, "cannot read the key file " + options_.keyFile, true};
      }
      // The component keeps its own copy; the host's copies of the key do not outlive the call.
      Variant key = Variant::Bytes(bytes);
      explicit_bzero(bytes.data(), bytes.size());
      const HRESULT hr = c->put_PrivateKey(*key);
      key.WipeBytes();
      if (FAILED(hr)) {
        Outcome failure = host_.Failure(hr);
        failure.text = "PrivateKey: " + failure.text;
        return failure;
      }
    }
    return {};
  }

  // Runs one command (its name first); prints its results on stdout.
  Outcome Execute(const std::vector<std::string>& words) {
    const std::vector<std::string> args(words.begin() + 1, words.end());
    for (const Command& command : kCommands) {
      if (words[0] != command.name) continue;
      if (args.size() < command.minArgs || args.size() > command.maxArgs) {
        return {0, std::string("usage: ") + command.usage, true};
      }
      return (this->*command.run)(args);
    }
    return {0, "unknown command " + words[0] + " (bvksftp -h lists them)", true};
  }

  void Finish() {
    StatesEnum state = Disconnected;
    host_.get()->get_State(&state);
    if (state != Disconnected) host_.get()->Disconnect();
  }

 private:
  Outcome EnsureConnected() {
    StatesEnum state = Disconnected;
    host_.get()->get_State(&state);
    if (state == Connected) return {};
    Variant hostname = Variant::Missing(), port = Variant::Missing();
    return host_.Run("connect", true, [&] { return host_.get()->Connect(*hostname, *port); });
  }

  // Connects when needed, then runs one method; `call` fills the argument variants, which
  // live until the operation has ended.
  Outcome Method(const char* what, const std::function<HRESULT(Variant&, Variant&)>& call) {
    Outcome connected = EnsureConnected();
    if (!connected.ok()) return connected;
    Variant first, second;
    return host_.Run(what, false, [&] { return call(first, second); });
  }

  void PrintAttributes(const std::string& path) {
    const Delivered& d = host_.delivered();
    if (!d.haveAttributes) return;
    printf("%s\n", path.c_str());
    printf("  size         %lld\n", static_cast<long long>(d.size));
    printf("  permissions  %s (%o)\n", PermissionText(d.permissions).c_str(), d.permissions);
    printf("  owner        uid %u, gid %u\n", d.uid, d.gid);
    printf("  modified     %s UTC\n", DateText(d.modificationTime).c_str());
    printf("  accessed     %s UTC\n", DateText(d.accessTime).c_str());
  }

  // One handler per command; the argument count has been checked.
  using Args = std::vector<std::string>;

  Outcome ConnectCommand(const Args&) {
    Outcome connected = EnsureConnected();
    if (!connected.ok()) return connected;
    Bstr identification;
    host_->get_RemoteIdentification(identification.Out());
    const Delivered& d = host_.delivered();
    printf("connected to %s port %d\n", options_.host.c_str(), options_.port);
    printf("server: %s\n", identification.Utf8().c_str());
    if (!d.fingerprint.empty()) printf("host key MD5 fingerprint: %s\n", d.fingerprint.c_str());
    if (!d.crypto.empty()) printf("ciphers: %s\n", d.crypto.c_str());
    return {};
  }

  Outcome Put(const Args& a) {
    const std::string remote = a.size() == 2 ? a[1] : LastComponent(a[0]);
    return Method("put", [&](Variant& local, Variant& target) {
      local = Variant::Text(a[0]);
      target = Variant::Text(remote);
      return host_->PutFile(*local, *target);
    });
  }

  Outcome Get(const Args& a) {
    const std::string local = a.size() == 2 ? a[1] : LastComponent(a[0]);
    return Method("get", [&](Variant& target, Variant& source) {
      target = Variant::Text(local);
      source = Variant::Text(a[0]);
      return host_->GetFile(*target, *source);
    });
  }

  Outcome List(const Args& a) {
    host_.delivered().listing.clear();
    Outcome listed = Method("ls", [&](Variant& path, Variant&) {
      path = Variant::Text(a.empty() ? "." : a[0]);
      return host_->ListDir(*path);
    });
    if (listed.ok()) fputs(Lines(host_.delivered().listing).c_str(), stdout);
    return listed;
  }

  Outcome Stat(const Args& a) {
    host_.delivered().haveAttributes = false;
    Outcome got = Method("stat", [&](Variant& path, Variant&) {
      path = Variant::Text(a[0]);
      return host_->GetAttributes(*path, VARIANT_TRUE);
    });
    if (got.ok()) PrintAttributes(a[0]);
    return got;
  }

  Outcome Resolve(const Args& a) {
    host_.delivered().listing.clear();
    Outcome resolved = Method("realpath", [&](Variant& path, Variant&) {
      path = Variant::Text(a.empty() ? "." : a[0]);
      return host_->RealPath(*path);
    });
    if (resolved.ok()) printf("%s\n", Lines(host_.delivered().listing).c_str());
    return resolved;
  }

  Outcome PathMethod(const char* what, HRESULT (IbvkSFTPCom::*method)(VARIANT), const Args& a) {
    return Method(what, [&](Variant& path, Variant&) {
      path = Variant::Text(a[0]);
      return (host_.get()->*method)(*path);
    });
  }
  Outcome MakeDir(const Args& a) { return PathMethod("mkdir", &IbvkSFTPCom::MakeDir, a); }
  Outcome RemoveDir(const Args& a) { return PathMethod("rmdir", &IbvkSFTPCom::RemoveDir, a); }
  Outcome Remove(const Args& a) { return PathMethod("rm", &IbvkSFTPCom::DeleteFile, a); }

  Outcome Rename(const Args& a) {
    return Method("rename", [&](Variant& old, Variant&) {
      old = Variant::Text(a[0]);
      Bstr target(a[1]);
      return host_->Rename(target.get(), *old);
    });
  }

  struct Command {
    const char* name;
    size_t minArgs, maxArgs;
    const char* usage;
    Outcome (Client::*run)(const Args&);
  };
  static constexpr Command kCommands[] = {
      {"connect", 0, 0, "connect", &Client::ConnectCommand},
      {"put", 1, 2, "put LOCAL [REMOTE]", &Client::Put},
      {"get", 1, 2, "get REMOTE [LOCAL]", &Client::Get},
      {"ls", 0, 1, "ls [PATH]", &Client::List},
      {"stat", 1, 1, "stat PATH", &Client::Stat},
      {"realpath", 0, 1, "realpath [PATH]", &Client::Resolve},
      {"mkdir", 1, 1, "mkdir PATH", &Client::MakeDir},
      {"rmdir", 1, 1, "rmdir PATH", &Client::RemoveDir},
      {"rm", 1, 1, "rm PATH", &Client::Remove},
      {"rename", 2, 2, "rename OLD NEW", &Client::Rename},
  };

  ComponentHost& host_;
  const Options& options_;
};

bool ReadBatch(const std::string& path, std::vector<std::vector<std::string>>* commands,
               std::string* error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path);
    if (!file) {
      *error = "cannot read the batch file " + path;
      return false;
    }
    in = &file;
  }
  std::string line;
  int number = 0;
  while (std::getline(*in, line)) {
    ++number;
    std::vector<std::string> words;
    if (!SplitLine(line, &words)) {
      *error = path + ":" + std::to_string(number) + ": unterminated quote";
      return false;
    }
    if (words.empty() || words[0][0] == '#') continue;
    commands->push_back(std::move(words));
  }
  return true;
}

int Main(int argc, char** argv) {
  Options options;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, &options, &exitCode)) return exitCode;

  std::vector<std::vector<std::string>> commands;
  std::string error;
  if (!options.batch.empty()) {
    if (!ReadBatch(options.batch, &commands, &error)) {
      fprintf(stderr, "bvksftp: %s\n", error.c_str());
      return kExitUsage;
    }
  } else {
    commands.push_back(options.command);
  }

  ComponentHost host;
  if (!host.Load(options.module, options.registry, options.reporting, &error)) {
    fprintf(stderr, "bvksftp: %s\n", error.c_str());
    return kExitFailure;
  }
  Client client(host, options);
  Outcome configured = client.Configure();
  if (!configured.ok()) {
    fprintf(stderr, "bvksftp: error %d: %s\n", configured.code, configured.text.c_str());
    return kExitFailure;
  }
  for (const auto& words : commands) {
    Outcome done = client.Execute(words);
    fflush(stdout);
    if (!done.ok()) {
      if (done.usage) {
        fprintf(stderr, "bvksftp: %s\n", done.text.c_str());
      } else {
        fprintf(stderr, "bvksftp: %s: error %d: %s\n", words[0].c_str(), done.code,
                done.text.c_str());
      }
      client.Finish();
      return done.usage ? kExitUsage : kExitFailure;
    }
  }
  client.Finish();
  return 0;
}

}  // namespace
}  // namespace bvksftp

int main(int argc, char** argv) { return bvksftp::Main(argc, argv); }
