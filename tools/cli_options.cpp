/*
 * Turns a command line, together with ssh-style configuration files, into one Settings object, and
 * holds the small text helpers this takes. ParseCommandLine drives the work: switches are stored
 * as they are scanned, then the collected -o options, the destination and the configuration files
 * are applied, and defaults fill what is left. Keyword settings pass through ApplyConfigOption,
 * which records each settled keyword in the shared map "seen", so the order of these steps decides
 * which source wins. Paths are expanded at the end, because their placeholders need the settled
 * host, user and port.
 */
#include "tools/cli_options.h"

#include <getopt.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "bvkSFTP.h"
#include "ssh/known_hosts.h"
#include "tools/ssh_config.h"

namespace bvksftp {

// Adjacent literals join into one string. Ranges quoted here, such as 1 to 261120 for -B, are
// enforced by separate checks in ParseCommandLine, so a changed limit has to be changed in both
// places.
const char kUsage[] =
    "usage: bvksftp [-46aCpqrv] [-B buffer_size] [-b batchfile] [-c cipher] [-F ssh_config]\n"
    "               [-i identity_file] [-o ssh_option] [-P port] [-R num_requests]\n"
    "               [long options] [user@]host[:path] [command [argument ...]]\n"
    "       bvksftp [options] sftp://[user@]host[:port][/path]\n"
    "\n"
    "  -4 / -6            IPv4 only (default) / IPv6 addresses too\n"
    "  -a                 resume interrupted transfers (get and put as reget and reput)\n"
    "  -B BYTES           bytes asked for in one read request, 1 to 261120 (261120, lowered\n"
    "                     to the server's read limit; 32768 for a server that has none)\n"
    "  -b FILE            batch mode: commands from FILE (- for standard input); a failing\n"
    "                     command ends the run unless its line starts with -\n"
    "  -C                 compression on\n"
    "  -c CIPHER[,...]    exactly these ciphers (aes128-ctr, aes256-gcm@openssh.com ...), or\n"
    "                     one family: aes, aes128, aes192, aes256, 3des, blowfish, cast128,\n"
    "                     des, any\n"
    "  -F FILE            this configuration file instead of ~/.ssh/config\n"
    "  -i FILE            private key file\n"
    "  -o OPTION=VALUE    HostName, User, Port, IdentityFile, Ciphers, MACs, KexAlgorithms,\n"
    "                     HostKeyAlgorithms (whole lists, offered exactly; no +, - or ^),\n"
    "                     Compression, ConnectTimeout, StrictHostKeyChecking (yes, no,\n"
    "                     accept-new, ask), UserKnownHostsFile, GlobalKnownHostsFile,\n"
    "                     BatchMode, AddressFamily, PasswordAuthentication,\n"
    "                     PubkeyAuthentication, WarnWeakCrypto\n"
    "  -P PORT            server port (22)\n"
    "  -p                 keep modification times and permissions of transferred files\n"
    "  -q                 quiet: no progress meter, no notes\n"
    "  -R N               read requests in flight (64)\n"
    "  -r                 get and put copy folders recursively\n"
    "  -v                 report the connection's steps and the component's events\n"
    "\n"
    "Long options:\n"
    "  --encryption NAME        as -c\n"
    "  --compression-level N    zlib level 1..9 with -C (6); 0 turns compression off\n"
    "  --text                   text mode: line ends converted\n"
    "  --auth METHOD            password, pubkey, both, keyboard-interactive or securid\n"
    "  --timeout SECONDS        inactivity time-out, 0 for none (120)\n"
    "  --buffer-size BYTES      the component's BufferSize, 0 for automatic (0)\n"
    "  --algorithm-policy N     0 the component's order, 1 today's algorithms first (1),\n"
    "                           2 today's algorithms only\n"
    "  --host-key-md5 FP        refuse a server whose host key has another MD5 fingerprint\n"
    "  --proxy TYPE://[USER[:PASSWORD]@]HOST:PORT\n"
    "                           socks4, socks4a, socks5, http or relay (the password may come\n"
    "                           from BVKSFTP_PROXY_PASSWORD instead)\n"
    "  --nonblocking            non-blocking mode, driven by this program's message loop\n"
    "  --verify                 check each whole-file get and put against the server's hash\n"
    "                           (check-file); a difference fails the transfer\n"
    "  --progress / --no-progress   progress meter on or off (on when output is a terminal)\n"
    "  --module PATH            the component module (default: BVKSFTP_MODULE, else the one\n"
    "                           installed beside this program, else the one it was built with)\n"
    "  --registry FILE          create the component through the registry hive FILE\n"
    "  -h, --help               this text\n"
    "\n"
    "The password is asked for on the terminal, or taken from BVKSFTP_PASSWORD; the pass\n"
    "phrase of an encrypted key from BVKSFTP_KEY_PASSPHRASE. Exit status: 0, 1 when a\n"
    "command failed, 255 when the connection or the log-in failed.\n"
    "\n"
    "Commands (the \"help\" command lists them in a session):\n"
    "  bye, exit, quit             end the session\n"
    "  cd [PATH], lcd [PATH]       change the remote / local folder\n"
    "  pwd, lpwd                   show the remote / local folder\n"
    "  ls [-1alhrSt] [PATH]        list remote files (sorted by name; -t time, -S size)\n"
    "  lls [ARGS]                  list local files (runs ls)\n"
    "  get [-afpRr] REMOTE [LOCAL] download; globs; -r/-R recursive, -a resume, -f fsync\n"
    "  put [-afpRr] LOCAL [REMOTE] upload; globs; -r/-R recursive, -a resume, -f fsync\n"
    "  reget, reput                get -a, put -a\n"
    "  rename [-l] OLD NEW         rename a remote file or folder, replacing NEW where the\n"
    "                              server offers posix-rename (-l: never)\n"
    "  ln [-s] OLD NEW, symlink OLD NEW   a hard / symbolic link NEW to OLD\n"
    "  cp OLD NEW, copy OLD NEW    copy a remote file on the server (copy-data)\n"
    "  df [-h|-i] [PATH]           space (or inodes) of the remote file system\n"
    "  hash [-a ALG] PATH          the server's hash of remote files (check-file; md5, sha1,\n"
    "                              sha224, sha256, sha384, sha512)\n"
    "  rm [-r] PATH                remove remote files (globs); -r a folder with its contents\n"
    "  mkdir PATH, rmdir PATH      make / remove a remote folder\n"
    "  lmkdir PATH                 make a local folder\n"
    "  chmod [-h] MODE PATH        change permissions (octal); -h of a link itself\n"
    "  chown [-h] UID PATH, chgrp [-h] GID PATH   change the owner / group (numbers)\n"
    "  stat PATH, realpath [PATH]  attributes / absolute form of a remote path\n"
    "  progress                    progress meter on or off\n"
    "  version                     the SFTP version and the server\n"
    "  connect                     show the server, the algorithms and the host key\n"
    "  !COMMAND, !                 run a local command / a local shell\n"
    "  help, ?                     the commands\n";

namespace {

// Reads a decimal number that must fill the whole text and lie within low and high, both included.
// Leading blanks and a sign pass, as strtol takes them. On failure *value keeps its old content.
bool ParseLong(const std::string& text, long low, long high, long* value) {
  char* end = nullptr;
  // strtol reports overflow only through errno and never resets it, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  const long number = strtol(text.c_str(), &end, 10);
  // Empty text leaves end at the start, and "22x" leaves it at the x, so both are refused.
  if (errno != 0 || end == text.c_str() || *end != 0 || number < low || number > high) {
    return false;
  }
  *value = number;
  return true;
}

// Returns whether the word was understood; the answer itself goes to *result, which stays
// untouched for other words. "on" and "off" are not among the accepted ones.
bool YesNo(const std::string& value, bool* result) {
  const std::string v = Lower(value);
  if (v == "yes" || v == "true") {
    *result = true;
    return true;
  }
  if (v == "no" || v == "false") {
    *result = false;
    return true;
  }
  return false;
}

// Keywords of OpenSSH's client configuration that this program has no use for: read without
// a word, as they are common in configuration files and in -o.
bool IsIgnoredKeyword(const std::string& keyword) {
  static const char* const kIgnored[] = {
      "addkeystoagent",
      "forwardagent",
      "forwardx11",
      "tcpkeepalive",
      "loglevel",
      "controlmaster",
      "controlpath",
      "controlpersist",
      "sendenv",
      "setenv",
      "visualhostkey",
      "updatehostkeys",
      "checkhostip",
      "pubkeyacceptedalgorithms",
      "pubkeyacceptedkeytypes",
      "requesttty",
      "gssapiauthentication",
      "rekeylimit",
      "ipqos",
      "escapechar",
      "connectionattempts",
      "userknownhostsfile2",
      "exitonforwardfailure",
  };
  // The comparison is exact, so the caller has to pass the keyword in lower case, as
  // ApplyConfigOption does.
  for (const char* ignored : kIgnored) {
    if (keyword == ignored) return true;
  }
  return false;
}

}  // namespace

std::string Lower(std::string text) {
  // The cast matters for bytes above 127: with a signed char they would reach tolower as negative
  // numbers, for which its behaviour is undefined.
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits at blanks, tabs and carriage returns outside double quotes. Quotes are dropped and may
// sit inside a word: a "b c"d gives the two words a and b cd. There is no escape character, and an
// unclosed quote runs to the end of the text.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even when nothing follows inside it, so "" yields an empty word
      // instead of vanishing.
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      // Runs of separators add nothing, because inWord is already false after the first of them.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  // The last word has no separator behind it and is stored here.
  if (inWord) words.push_back(word);
  return words;
}

std::string LocalUser() {
  // The account database is asked before the environment, so a changed USER matters only when the
  // user id has no entry. The name is copied into the returned string, since getpwuid may
  // overwrite its storage at the next call.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  if (const char* user = getenv("USER"); user != nullptr) return user;
  return "root";
}

std::string HomeFolder() {
  // Here the environment comes first, the reverse of LocalUser, and an empty HOME counts as unset.
  if (const char* home = getenv("HOME"); home != nullptr && *home != 0) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// Replaces a leading ~ and the % placeholders. The values come from settings as they stand at the
// call, so host, user and port must be final by then. With HOME=/home/ann and user bob, "~/k_%r"
// becomes "/home/ann/k_bob".
std::string ExpandPath(const std::string& path, const Settings& settings) {
  std::string out;
  size_t i = 0;
  // Only the caller's own home is expanded; "~bob/key" stays as written. Starting at index 1 skips
  // the ~ and lets the loop copy the slash.
  if (path == "~" || path.rfind("~/", 0) == 0) {
    out = HomeFolder();
    i = 1;
  }
  for (; i < path.size(); ++i) {
    // A % as the very last character has no letter to go with it and is copied as it is, which
    // also keeps the read of the next character within the text.
    if (path[i] != '%' || i + 1 >= path.size()) {
      out.push_back(path[i]);
      continue;
    }
    switch (path[++i]) {
      case 'h':
        out += settings.host;
        break;
      case 'n':
        out += settings.destination;
        break;
      case 'p':
        out += std::to_string(settings.port);
        break;
      case 'r':
        out += settings.user;
        break;
      case 'u':
        out += LocalUser();
        break;
      case 'd':
        out += HomeFolder();
        break;
      case '%':
        out.push_back('%');
        break;
      // An unlisted letter keeps its %, so a file name such as "a%z" survives unchanged.
      default:
        out.push_back('%');
        out.push_back(path[i]);
        break;
    }
  }
  return out;
}

bool HostPatternsMatch(const std::string& patterns, const std::string& name) {
  bool matched = false;
  const std::string lowered = Lower(name);
  std::string list = patterns;
  // Commas become blanks so that Words can split both comma lists and blank-separated lists.
  std::replace(list.begin(), list.end(), ',', ' ');
  for (const std::string& word : Words(list)) {
    const bool negated = !word.empty() && word[0] == '!';
    const std::string pattern = Lower(negated ? word.substr(1) : word);
    if (bvk::WildcardMatch(pattern, lowered)) {
      if (negated) return false;  // a negated match rules the name out whatever else matches
      matched = true;
    }
  }
  return matched;
}

// Maps a family word to its component constant, or gives -1. The whole word must fit: "aes256" and
// "encAES256" are families, while "aes256-ctr" is an exact cipher name and gives -1.
// ApplyConfigOption relies on this to tell the two kinds apart.
int CipherFamily(const std::string& word) {
  std::string name = Lower(word);
  if (name.rfind("enc", 0) == 0) name.erase(0, 3);
  static const struct {
    const char* name;
    int value;
  } kFamilies[] = {{"any", encAny},       {"des", encDES},           {"3des", enc3DES},
                   {"aes", encAES},       {"blowfish", encBLOWFISH}, {"aes128", encAES128},
                   {"aes192", encAES192}, {"aes256", encAES256},     {"cast128", encCAST128}};
  for (const auto& family : kFamilies) {
    if (name == family.name) return family.value;
  }
  return -1;
}

// Applies one keyword to the settings. A false return means a bad value, with the reason in
// *error. A keyword that is not understood is no failure: the return is true with *known false,
// and the caller decides what to do about it.
bool ApplyConfigOption(const std::string& keywordAsGiven, const std::string& value, Settings* s,
                       std::map<std::string, bool>* seen, bool* known, std::string* error) {
  const std::string keyword = Lower(keywordAsGiven);
  *known = true;
  // IdentityFile and the known-hosts lists gather; for everything else the first value wins,
  // as in OpenSSH's client.
  const bool gathers = keyword == "identityfile" || keyword == "certificatefile";
  // A repeated keyword stops here before its value is looked at: after "Port 2222", a later "Port
  // abc" changes nothing and raises no error. The lookup adds a false entry for a new keyword,
  // which still counts as not seen.
  if (!gathers && (*seen)[keyword]) return true;
  long number = 0;
  bool flag = false;
  if (keyword == "hostname") {
    // The destination field stays as typed, so %h and %n can give different names in ExpandPath.
    s->host = value;
  } else if (keyword == "user") {
    s->user = value;
  } else if (keyword == "port") {
    if (!ParseLong(value, 1, 65535, &number)) {
      *error = "invalid port: " + value;
      return false;
    }
    s->port = int(number);
  } else if (keyword == "identityfile") {
    // "none" adds no file, but it does not drop files gathered earlier or stop later ones from
    // being added.
    if (Lower(value) != "none") s->identityFiles.push_back(value);
  } else if (keyword == "ciphers" || keyword == "macs" || keyword == "kexalgorithms" ||
             keyword == "hostkeyalgorithms") {
    if (keyword == "ciphers") {
      // One family word chooses Encryption; anything else is a list of exact names.
      const bool family = CipherFamily(value) >= 0;
      bool anyFamily = false;
      // Walks the comma-separated items. For "aes,aes128-ctr" it tests "aes" (0 to 3), which is a
      // family, then "aes128-ctr" (4 to 14); start becomes 15, past the size of 14, and the loop
      // ends. The min turns a missing comma into the end of the text, so the last item is tested
      // too.
      for (size_t start = 0; start <= value.size();) {
        const size_t comma = std::min(value.find(',', start), value.size());
        anyFamily = anyFamily || CipherFamily(value.substr(start, comma - start)) >= 0;
        start = comma + 1;
      }
      // A lone family word passes, since family is then true as well. A family word within a
      // longer list is refused, because families and exact names are stored in different settings.
      if (!family && anyFamily) {
        *error =
            "Ciphers takes one family word (aes, aes128, 3des, any ...) or cipher names, "
            "not both: " +
            value;
        return false;
      }
      (family ? s->cipher : s->cipherList) = value;
    } else if (keyword == "macs") {
      s->macList = value;
    } else if (keyword == "kexalgorithms") {
      s->kexAlgorithms = value;
    } else {
      s->hostKeyAlgorithms = value;
    }
  } else if (keyword == "compression") {
    if (!YesNo(value, &flag)) {
      *error = "Compression takes yes or no: " + value;
      return false;
    }
    s->compression = flag;
  } else if (keyword == "warnweakcrypto") {
    if (!YesNo(value, &flag)) {
      *error = "WarnWeakCrypto takes yes or no: " + value;
      return false;
    }
    s->warnWeakCrypto = flag;
  } else if (keyword == "connecttimeout") {
    // "none" and 0 are stored alike, as 0.
    if (Lower(value) == "none") {
      s->timeout = 0;
    } else if (ParseLong(value, 0, 32767, &number)) {
      s->timeout = int(number);
    } else {
      *error = "invalid ConnectTimeout: " + value;
      return false;
    }
  } else if (keyword == "stricthostkeychecking") {
    // Synonyms are folded first, so the stored value is one of just four lower-case words and
    // later comparisons need no other spelling.
    std::string v = Lower(value);
    if (v == "true") v = "yes";
    if (v == "false" || v == "off") v = "no";
    if (v != "yes" && v != "no" && v != "accept-new" && v != "ask") {
      *error = "StrictHostKeyChecking takes yes, no, accept-new or ask: " + value;
      return false;
    }
    s->strictHostKeyChecking = v;
  } else if (keyword == "userknownhostsfile") {
    // One value may name several files, and quotes allow blanks in a name. The list is replaced as
    // a whole, and the first value wins: a second line with this keyword adds nothing.
    s->userKnownHostsFiles = Words(value);
  } else if (keyword == "globalknownhostsfile") {
    s->globalKnownHostsFiles = Words(value);
  } else if (keyword == "batchmode") {
    if (!YesNo(value, &flag)) {
      *error = "BatchMode takes yes or no: " + value;
      return false;
    }
    s->batchMode = flag;
  } else if (keyword == "addressfamily") {
    const std::string v = Lower(value);
    if (v != "any" && v != "inet" && v != "inet6") {
      *error = "AddressFamily takes any, inet or inet6: " + value;
      return false;
    }
    // "any" and "inet6" set the same flag, so the setting does not keep them apart.
    s->ipv6 = v != "inet";
  } else if (keyword == "passwordauthentication" || keyword == "pubkeyauthentication" ||
             keyword == "kbdinteractiveauthentication" || keyword == "identitiesonly" ||
             keyword == "hashknownhosts") {
    if (!YesNo(value, &flag)) {
      *error = keywordAsGiven + " takes yes or no: " + value;
      return false;
    }
    // These keywords differ only in the field they fill. The last branch stands for
    // kbdinteractiveauthentication, so a keyword added to the condition above needs its own entry
    // here or it would change that field.
    bool* target = keyword == "passwordauthentication" ? &s->passwordAuthentication
                   : keyword == "pubkeyauthentication" ? &s->pubkeyAuthentication
                   : keyword == "identitiesonly"       ? &s->identitiesOnly
                   : keyword == "hashknownhosts"       ? &s->hashKnownHosts
                                                       : &s->kbdInteractiveAuthentication;
    *target = flag;
  } else if (keyword == "preferredauthentications") {
    s->preferredAuthentications = value;
  } else if (keyword == "numberofpasswordprompts" || keyword == "serveraliveinterval" ||
             keyword == "serveralivecountmax") {
    // The interval may be 0 to 86400, while the two counts must be 1 to 100, so a count of 0 is
    // refused.
    const long high = keyword == "serveraliveinterval" ? 86400 : 100;
    if (!ParseLong(value, keyword == "serveraliveinterval" ? 0 : 1, high, &number)) {
      *error = "invalid " + keywordAsGiven + ": " + value;
      return false;
    }
    (keyword == "numberofpasswordprompts" ? s->numberOfPasswordPrompts
     : keyword == "serveraliveinterval"   ? s->serverAliveInterval
                                          : s->serverAliveCountMax) = int(number);
  } else if (keyword == "identityagent") {
    s->identityAgent = value;
  } else if (keyword == "certificatefile") {
    if (Lower(value) != "none") s->certificateFiles.push_back(value);
  } else if (keyword == "hostkeyalias") {
    s->hostKeyAlias = value;
  } else if (keyword == "proxyjump") {
    // "none" is stored as an empty string and still marks the keyword as seen, so "-J none" keeps
    // a later ProxyJump from taking effect.
    s->proxyJump = Lower(value) == "none" ? "" : value;
  } else if (keyword == "canonicalizehostname") {
    // Names are used as given: a host name is never canonicalized here.
    if (Lower(value) != "no") {
      s->notes.push_back("CanonicalizeHostname " + value +
                         " is passed over: host names are used as given");
    }
  } else if (keyword == "proxycommand") {
    // "none" is accepted and marked as seen, after which a later ProxyCommand returns at the top
    // of this function instead of failing.
    if (Lower(value) != "none") {
      *error = keywordAsGiven + " is not supported (use --proxy or -J)";
      return false;
    }
  } else {
    *known = IsIgnoredKeyword(keyword);
    // Returns without marking the keyword as seen, so each repeat of an unknown keyword is
    // reported to the caller again.
    return true;
  }
  (*seen)[keyword] = true;
  return true;
}

// Reads one file for a caller outside the command line, with ~/.ssh as the base folder. The caller
// owns "seen" and can pass the same map for several files, so that earlier values keep their
// priority.
bool ReadConfigFile(const std::string& path, const std::string& destination, Settings* settings,
                    std::map<std::string, bool>* seen, std::string* error) {
  return ReadSshConfig(path, HomeFolder() + "/.ssh", destination, settings, seen, error);
}

namespace {

// "[user@]host[:path]" or "sftp://[user@]host[:port][/path]".
bool ParseDestination(const std::string& text, Settings* s, std::map<std::string, bool>* seen,
                      std::string* error) {
  // For "a@b@host:dir" the head is "a@b@host", its last @ splits off the user "a@b", and
  // "host:dir" remains to give host and path. Cutting the head first keeps an @ in the path from
  // being taken for the end of the user.
  std::string rest = text;
  const bool uri = rest.rfind("sftp://", 0) == 0;
  if (uri) rest.erase(0, 7);
  std::string user;
  // The user is what comes before the last '@' of the host part (a login may hold an '@').
  const std::string head = rest.substr(0, rest.find(uri ? '/' : ':'));
  if (size_t at = head.rfind('@'); at != std::string::npos) {
    user = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  std::string host, path;
  std::string port;
  // Brackets protect the colons of an IPv6 address: "[::1]:dir" gives the host "::1" and the path
  // "dir". Without them the first colon would end the host.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      *error = "invalid destination: " + text;
      return false;
    }
    host = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
  } else {
    size_t end = rest.find_first_of(uri ? ":/" : ":");
    host = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end);
  }
  if (uri) {
    // In a URI the colon introduces a port, not a path. For ":2022/in" the slash is at 5, so the
    // port is the four characters "2022" and "/in" is left, which gives the path "in".
    if (!rest.empty() && rest[0] == ':') {
      size_t slash = rest.find('/');
      port = rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      rest = slash == std::string::npos ? "" : rest.substr(slash);
    }
    // sftp://host/path names a path below the login folder; //path an absolute one.
    if (!rest.empty()) path = rest.substr(1);
  } else if (!rest.empty() && rest[0] == ':') {
    path = rest.substr(1);
  }
  if (host.empty()) {
    *error = "no host in the destination: " + text;
    return false;
  }
  // Stored in destination rather than host, so that a HostName option can still supply a different
  // host; ParseCommandLine copies it over only if none did.
  s->destination = host;
  s->startPath = path;
  bool known = false;
  if (!user.empty() && !ApplyConfigOption("User", user, s, seen, &known, error)) return false;
  if (!port.empty() && !ApplyConfigOption("Port", port, s, seen, &known, error)) return false;
  return true;
}

// Codes for options without a short letter. They start at 256, above the range of a character, so
// they cannot collide with the letters getopt_long returns.
enum {
  kOptAuth = 256,
  kOptFingerprint,
  kOptProgress,
  kOptNoProgress,
  kOptModule,
  kOptRegistry,
  kOptText,
  kOptTimeout,
  kOptBufferSize,
  kOptCompressionLevel,
  kOptProxy,
  kOptNonblocking,
  kOptAlgorithmPolicy,
  kOptVerify,
};

// Translates a method name, in any case, into its number. An unknown name returns false and leaves
// *value alone.
bool ParseAuthentication(const std::string& name, int* value) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {
      {"both", 0}, {"password", 1}, {"pubkey", 2}, {"securid", 3}, {"keyboard-interactive", 4}};
  for (const auto& entry : kNames) {
    if (strcasecmp(name.c_str(), entry.name) == 0) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

}  // namespace

// Fills the settings from argv and the configuration files, and returns either help, an error with
// its text, or a default result. On an error the settings may already be partly filled.
ParseResult ParseCommandLine(int argc, char** argv, Settings* s) {
  // Entries that carry a letter run the same case as the short option, so "--key" and "-i" cannot
  // drift apart.
  static const option kLong[] = {
      {"port", required_argument, nullptr, 'P'},
      {"key", required_argument, nullptr, 'i'},
      {"auth", required_argument, nullptr, kOptAuth},
      {"encryption", required_argument, nullptr, 'c'},
      {"compression-level", required_argument, nullptr, kOptCompressionLevel},
      {"timeout", required_argument, nullptr, kOptTimeout},
      {"host-key-md5", required_argument, nullptr, kOptFingerprint},
      {"buffer-size", required_argument, nullptr, kOptBufferSize},
      {"text", no_argument, nullptr, kOptText},
      {"nonblocking", no_argument, nullptr, kOptNonblocking},
      {"verify", no_argument, nullptr, kOptVerify},
      {"batch", required_argument, nullptr, 'b'},
      {"progress", no_argument, nullptr, kOptProgress},
      {"no-progress", no_argument, nullptr, kOptNoProgress},
      {"verbose", no_argument, nullptr, 'v'},
      {"module", required_argument, nullptr, kOptModule},
      {"registry", required_argument, nullptr, kOptRegistry},
      {"proxy", required_argument, nullptr, kOptProxy},
      {"algorithm-policy", required_argument, nullptr, kOptAlgorithmPolicy},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  std::map<std::string, bool> seen;
  std::string configFile;
  bool configGiven = false;
  std::vector<std::pair<std::string, std::string>> options;  // -o, applied in order
  bool progressChosen = false;
  // getopt prints no messages of its own; the default case below words the error instead.
  opterr = 0;
  optind = 0;  // 0: glibc starts a new scan (a second call in one process, as tests make)
  int c;
  long number = 0;
  auto fail = [](std::string why) { return ParseResult{ParseResult::kError, std::move(why)}; };
  // "+": options end at the destination, so command arguments after it may start with "-".
  while ((c = getopt_long(argc, argv, "+46AaCfNpqrvhB:b:c:D:F:i:J:l:o:P:R:S:s:", kLong, nullptr)) !=
         -1) {
    // Flags have no argument, and a string must not be built from a null pointer.
    const std::string value = optarg != nullptr ? optarg : "";
    bool known = false;
    std::string error;
    switch (c) {
      case 'h':
        return {ParseResult::kHelp, {}};
      // -4 and -6 write the setting directly, so the last of them wins. Marking the keyword keeps
      // an AddressFamily from -o or a file from overriding them.
      case '4':
        s->ipv6 = false;
        seen["addressfamily"] = true;
        break;
      case '6':
        s->ipv6 = true;
        seen["addressfamily"] = true;
        break;
      case 'f':
        s->fsync = true;
        break;
      case 'A':
      case 'N':
        break;  // agent forwarding and no-op flags of OpenSSH's sftp: nothing to do here
      case 'a':
        s->resume = true;
        break;
      case 'C':
        // Does nothing once the keyword is settled: "--compression-level 0 -C" leaves compression
        // off.
        if (!ApplyConfigOption("Compression", "yes", s, &seen, &known, &error)) return fail(error);
        break;
      case 'p':
        s->preserve = true;
        break;
      case 'q':
        s->quiet = true;
        break;
      case 'r':
        s->recursive = true;
        break;
      case 'v':
        ++s->verbose;
        break;
      case 'B':
        if (!ParseLong(value, 1, 261120, &number)) return fail("invalid block size: " + value);
        s->blockSize = number;
        break;
      case 'b':
        s->batchFile = value;
        break;
      case 'c':
        if (!ApplyConfigOption("Ciphers", value, s, &seen, &known, &error) || !known) {
          return fail(error);
        }
        break;
      case 'F':
        configFile = value;
        configGiven = true;
        break;
      case 'i':
        // Stored during the scan, so these keys stand ahead of those from -o and from the
        // configuration files.
        s->identityFiles.push_back(value);
        break;
      case 'o': {
        // The first =, blank or tab ends the keyword, and the whole run of them is skipped. For
        // "Port = 22" split is 4 and v is 7, giving "Port" and "22". A further = belongs to the
        // value, and "Name=" gives an empty one.
        size_t split = value.find_first_of("= \t");
        if (split == std::string::npos) return fail("-o needs OPTION=VALUE: " + value);
        size_t v = value.find_first_not_of("= \t", split);
        // Only collected here and applied after the scan. That is why "-o Port=22 -P 2200" ends
        // with 2200, although -o stands first.
        options.emplace_back(value.substr(0, split), v == std::string::npos ? "" : value.substr(v));
        break;
      }
      case 'P':
        if (!ApplyConfigOption("Port", value, s, &seen, &known, &error)) return fail(error);
        break;
      case 'R':
        if (!ParseLong(value, 1, 1024, &number))
          return fail("invalid number of requests: " + value);
        s->requests = int(number);
        break;
      case 'J':
        if (!ApplyConfigOption("ProxyJump", value, s, &seen, &known, &error)) return fail(error);
        break;
      // These letters are in the option string so that they can be refused by name.
      case 'D':
      case 'S':
      case 's':
      case 'l':
        return fail(std::string("-") + char(c) + " is not supported");
      case kOptAuth:
        if (!ParseAuthentication(value, &s->authentication)) {
          return fail("invalid authentication method: " + value);
        }
        // Both keywords count as settled, so PasswordAuthentication and PubkeyAuthentication lines
        // applied later leave their fields alone and --auth decides.
        seen["passwordauthentication"] = seen["pubkeyauthentication"] = true;
        break;
      case kOptCompressionLevel:
        if (!ParseLong(value, -32768, 32767, &number))
          return fail("invalid compression level: " + value);
        s->compressionLevel = int(number);
        // Any level other than 0 also turns compression on, without -C. Since this writes
        // directly, it overrides a -C that came before it.
        s->compression = number != 0;
        seen["compression"] = true;
        break;
      case kOptTimeout:
        if (!ApplyConfigOption("ConnectTimeout", value, s, &seen, &known, &error))
          return fail(error);
        break;
      case kOptFingerprint:
        s->hostKeyMd5 = value;
        break;
      case kOptBufferSize:
        if (!ParseLong(value, 0, 0x7FFFFFFF, &number)) return fail("invalid buffer size: " + value);
        s->bufferSize = number;
        break;
      case kOptText:
        s->text = true;
        break;
      case kOptNonblocking:
        s->nonblocking = true;
        break;
      case kOptVerify:
        s->verify = true;
        break;
      case kOptProgress:
      case kOptNoProgress:
        s->progress = c == kOptProgress;
        // Remembers that the user chose, so that the terminal test at the end does not replace the
        // choice.
        progressChosen = true;
        break;
      case kOptModule:
        s->module = value;
        break;
      case kOptRegistry:
        s->registry = value;
        break;
      case kOptProxy:
        s->proxy = value;
        break;
      case kOptAlgorithmPolicy:
        if (!ParseLong(value, 0, 2, &number)) return fail("invalid algorithm policy: " + value);
        s->algorithmPolicy = int(number);
        break;
      default:
        return fail(std::string("unknown option or missing value: ") + argv[optind - 1]);
    }
  }
  // The "+" in the option string stops the scan at the first plain argument, so argv[optind] is
  // the destination if there is one.
  if (optind >= argc) return fail("no destination given");
  std::string error;
  bool known = false;
  // -o options come before the configuration files: the first value of a keyword wins.
  for (const auto& [keyword, value] : options) {
    if (!ApplyConfigOption(keyword, value, s, &seen, &known, &error)) return fail(error);
    if (!known && !error.empty()) return fail(error);
    // An unknown keyword draws only a notice and the run goes on, while a bad value for a known
    // keyword ends it above.
    if (!known) fprintf(stderr, "bvksftp: option %s is not supported; ignored\n", keyword.c_str());
  }
  // Placed between the two other sources on purpose: -o User beats "user@", which beats the User
  // of a file. It must also run before the files are read, since the reader is given the
  // destination.
  if (!ParseDestination(argv[optind], s, &seen, &error)) return fail(error);
  for (int i = optind + 1; i < argc; ++i) s->command.emplace_back(argv[i]);
  if (!s->command.empty() && !s->batchFile.empty()) {
    return fail("give a command or a batch file with -b, not both");
  }
  // A relative Include is below ~/.ssh in the user's file (and in one given with -F), below
  // /etc/ssh in the system's.
  const std::string userBase = HomeFolder() + "/.ssh";
  // A file given with -F replaces both usual files. Otherwise the user's file comes before the
  // system's, so with the first value winning, the user's settings take priority.
  const std::vector<std::pair<std::string, std::string>> files =
      configGiven ? std::vector<std::pair<std::string, std::string>>{{configFile, userBase}}
                  : std::vector<std::pair<std::string, std::string>>{
                        {userBase + "/config", userBase}, {"/etc/ssh/ssh_config", "/etc/ssh"}};
  for (const auto& [file, base] : files) {
    // Only a file the user named must be readable; the usual ones are not checked here.
    if (configGiven && access(file.c_str(), R_OK) != 0) {
      return fail("cannot read the configuration file " + file);
    }
    if (!ReadSshConfig(file, base, s->destination, s, &seen, &error)) return fail(error);
  }
  // Defaults come last, once no source can supply a value any more. Setting them earlier would
  // feed wrong names to the path expansion below.
  if (s->host.empty()) s->host = s->destination;
  if (s->user.empty()) s->user = LocalUser();
  // The test is on "seen" and not on an empty list, so an option that names no file at all keeps
  // its empty list instead of getting the default.
  if (!seen["userknownhostsfile"]) s->userKnownHostsFiles = {"~/.ssh/known_hosts"};
  if (!seen["globalknownhostsfile"]) {
    s->globalKnownHostsFiles = {"/etc/ssh/ssh_known_hosts"};
  }
  // Defaults and given paths are expanded alike, so the ~ in the default above is resolved here as
  // well.
  for (auto* list : {&s->userKnownHostsFiles, &s->globalKnownHostsFiles}) {
    for (std::string& file : *list) file = ExpandPath(file, *s);
  }
  for (std::string& file : s->identityFiles) file = ExpandPath(file, *s);
  for (std::string& file : s->certificateFiles) file = ExpandPath(file, *s);
  // Set after all sources, so -b turns batch mode on even where BatchMode no was given.
  if (!s->batchFile.empty()) s->batchMode = true;  // as OpenSSH's sftp: no questions in batch
  if (!progressChosen) s->progress = isatty(STDOUT_FILENO) != 0;
  // Comes after the terminal test, so -q wins over --progress too.
  if (s->quiet) s->progress = false;
  return {};
}

}  // namespace bvksftp
