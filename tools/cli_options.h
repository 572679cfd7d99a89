// What the command line, -o options and the ssh client configuration files ask of bvksftp,
// read the way an OpenSSH sftp user writes them: `bvksftp [options] [user@]host[:path]`.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bvksftp {

// The settings of one run, after the command line and the configuration files.
struct Settings {
  // Where to and as whom.
  std::string destination;  // as typed: the name the configuration's Host blocks match
  std::string host;         // HostName, else the destination's host
  int port = 22;
  std::string user;  // default: the local user
  std::string startPath;
  std::vector<std::string> identityFiles;
  int authentication = -1;  // --auth: the component's Authentication value; -1: OpenSSH's way

  // Authentication as OpenSSH's client does it (when --auth is not given).
  std::string identityAgent;  // IdentityAgent: a socket path, "SSH_AUTH_SOCK" (default), "none"
  bool identitiesOnly = false;
  std::vector<std::string> certificateFiles;
  std::string preferredAuthentications = "publickey,keyboard-interactive,password";
  bool pubkeyAuthentication = true;
  bool passwordAuthentication = true;
  bool kbdInteractiveAuthentication = true;
  int numberOfPasswordPrompts = 3;
  int serverAliveInterval = 0;
  int serverAliveCountMax = 3;
  std::string proxyJump;     // -J / ProxyJump
  std::string hostKeyAlias;  // the name the known-hosts files hold for this host
  bool hashKnownHosts = false;
  // What the configuration files held that this program passes over, each said once under -v.
  std::vector<std::string> notes;

  // The connection.
  // -c / Ciphers: a cipher family word (aes, aes128, 3des, any ...) for Encryption, or a list of
  // exact cipher names for CipherList; at most one of the two is set.
  std::string cipher;
  std::string cipherList;
  bool compression = false;
  int compressionLevel = 6;
  int timeout = 120;
  bool ipv6 = false;
  std::string proxy;  // TYPE://[USER[:PASSWORD]@]HOST:PORT
  // MACs, KexAlgorithms, HostKeyAlgorithms: exact lists for MacList, KexList, HostKeyList.
  std::string macList;
  std::string kexAlgorithms;
  std::string hostKeyAlgorithms;
  int algorithmPolicy = 1;  // today's algorithms first, the older ones after them
  // One line on standard error when the key exchange is not post-quantum (WarnWeakCrypto).
  bool warnWeakCrypto = true;
  std::string hostKeyMd5;

  // Host keys.
  std::string strictHostKeyChecking = "ask";  // yes, no, accept-new, ask
  std::vector<std::string> userKnownHostsFiles;
  std::vector<std::string> globalKnownHostsFiles;
  bool batchMode = false;  // never ask on the terminal

  // Transfers and the session.
  int requests = 64;
  // Bytes per READ: the component caps it at the server's limits@openssh.com read length, and
  // at 32768 for a server without that extension.
  long blockSize = 261120;
  long bufferSize = 0;
  bool recursive = false;
  bool resume = false;
  bool preserve = false;
  bool text = false;
  bool quiet = false;
  int verbose = 0;
  bool progress = true;  // when standard output is a terminal
  std::string batchFile;
  bool nonblocking = false;
  bool fsync = false;   // -f: every transfer made durable (the local file, or fsync@openssh.com)
  bool verify = false;  // --verify: whole-file transfers checked by the server's hash
  std::string module;
  std::string registry;
  std::vector<std::string> command;  // one command after the destination
};

// The outcome of reading the command line: run, print help and end with 0, or end with a
// usage error (the text says why).
struct ParseResult {
  enum Kind { kRun, kHelp, kError } kind = kRun;
  std::string error;
};

// Reads argv into *settings, then the configuration file (-F, else ~/.ssh/config and
// /etc/ssh/ssh_config), with -o options taking precedence, then the defaults.
ParseResult ParseCommandLine(int argc, char** argv, Settings* settings);

// The Encryption value (EncryptionsEnum) of a cipher family word of -c or Ciphers: any, aes,
// aes128, aes192, aes256, 3des, blowfish, cast128, des, in any case, with or without the
// component's "enc" prefix; -1 for anything else.
int CipherFamily(const std::string& word);

// One configuration keyword and its value, as -o or a configuration line gives it. False with
// *error set for a value the keyword does not take; unknown keywords are ignored (*known false).
// Algorithm lists in OpenSSH's +, - and ^ forms are kept as given: the component applies them
// to its own default list.
bool ApplyConfigOption(const std::string& keyword, const std::string& value, Settings* settings,
                       std::map<std::string, bool>* seen, bool* known, std::string* error);

// Reads a configuration file's Host and Match blocks for `destination` (ssh_config.h), relative
// Include paths below ~/.ssh; first values win.
bool ReadConfigFile(const std::string& path, const std::string& destination, Settings* settings,
                    std::map<std::string, bool>* seen, std::string* error);

// A Host pattern list ("*.example.org !bad.example.org") against a name.
bool HostPatternsMatch(const std::string& patterns, const std::string& name);

// "~/x" with the home folder; %h, %p, %r, %u, %d and %% in IdentityFile-like values.
std::string ExpandPath(const std::string& path, const Settings& settings);

// A keyword in lower case, as configuration keywords compare.
std::string Lower(std::string text);
// A value's words: split at blanks, double quotes keeping blanks inside a word.
std::vector<std::string> Words(const std::string& text);

// The local user's name and home folder.
std::string LocalUser();
std::string HomeFolder();

// The usage text for -h.
extern const char kUsage[];

}  // namespace bvksftp
