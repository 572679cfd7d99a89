/*
 * Starts scripted Python SSH servers for tests and reads back what they recorded. A Start call
 * turns its options into one JSON object, built as text from the small list and member helpers,
 * and Launch writes it to the peer's folder, spawns the script with that path and waits for the
 * port on its stdout. After that the test and server share only the folder: the server appends to
 * the events file and the readers parse it anew on each call. A later Start on the same object
 * stops the old server first but keeps the folder.
 */
#include "tests/support/peer_scripted.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bvk::test {
namespace {

// Python and AsyncSSH take a few hundred milliseconds to start; a loaded two-core machine
// running tests in parallel takes longer.
constexpr milliseconds kPortLineTimeout(20000);

// The opening bracket makes the length 1, so a longer text means an item is already there and a
// comma is due. An empty list gives [], and a, b gives ["a","b"]. The list helpers below use the
// same test.
std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + JsonString(item);
  return out + "]";
}

// The value must already be JSON, since only the name is quoted here. The trailing comma lets
// members be chained with +; the last one in an object is either written by hand without a comma
// or has its comma overwritten by the closing brace.
std::string Member(const char* name, const std::string& json) {
  return JsonString(name) + ":" + json + ",";
}

std::string Member(const char* name, bool value) {
  // The std::string is needed to reach the overload above: a bare literal converts to bool in
  // preference to std::string, and this function would call itself without end.
  return Member(name, std::string(value ? "true" : "false"));
}

std::string Number(int64_t value) { return std::to_string(value); }

// Each prompt becomes a pair, so {"First: "} with echo off gives [["First: ",false]].
std::string PromptList(const std::vector<KbdPrompt>& prompts) {
  std::string out = "[";
  for (const auto& p : prompts) {
    out += (out.size() > 1 ? "," : "") + std::string("[") + JsonString(p.text) + "," +
           (p.echo ? "true" : "false") + "]";
  }
  return out + "]";
}

std::string FaultList(const std::vector<SftpFault>& faults) {
  std::string out = "[";
  for (const auto& f : faults) {
    // The count member is spelled out because Member would leave a comma before the closing brace,
    // which JSON does not allow.
    out += (out.size() > 1 ? "," : "") + std::string("{") + Member("op", JsonString(f.op)) +
           Member("path", JsonString(f.path)) + Member("code", Number(f.code)) +
           Member("text", JsonString(f.text)) + Member("skip", Number(f.skip)) +
           "\"count\":" + Number(f.count) + "}";
  }
  return out + "]";
}

std::string ExtraNameList(const std::vector<SftpExtraName>& names) {
  std::string out = "[";
  for (const auto& n : names) {
    // Permissions go out in decimal, as JSON has no octal: the default 0100644 is written as
    // 33188.
    out += (out.size() > 1 ? "," : "") + std::string("{") + Member("path", JsonString(n.path)) +
           Member("name", JsonString(n.name)) + "\"permissions\":" + Number(n.permissions) + "}";
  }
  return out + "]";
}

std::string ReplyList(const std::vector<SftpReplyRule>& rules) {
  std::string out = "[";
  for (const auto& r : rules) {
    // Every field is sent whatever the action is, so the script can rely on all keys being
    // present.
    out += (out.size() > 1 ? "," : "") + std::string("{") + Member("op", JsonString(r.op)) +
           Member("path", JsonString(r.path)) + Member("action", JsonString(r.action)) +
           Member("code", Number(r.code)) + Member("text", JsonString(r.text)) +
           Member("type", Number(r.type)) + Member("body_hex", JsonString(r.bodyHex)) +
           Member("hex", JsonString(r.rawHex)) + Member("id_delta", Number(r.idDelta)) +
           Member("skip", Number(r.skip)) + "\"count\":" + Number(r.count) + "}";
  }
  return out + "]";
}

}  // namespace

// This body runs before the members are destroyed, so the server is stopped while its folder still
// exists.
ScriptedPeer::~ScriptedPeer() { Stop(); }

// A key made for this peer wins over the shared one of the same type. A fresh key is returned by
// reference into freshKeys_, which the next Start clears, so copy it if it must outlive a restart.
const PeerKey& ScriptedPeer::hostKey(PeerKeyType type) const {
  for (const auto& key : freshKeys_) {
    if (key.type == type) return key;
  }
  return SharedHostKey(type);
}

std::string ScriptedPeer::fingerprint() const {
  // Before the first Start, or with no host keys configured, there is no first key and the result
  // is empty.
  return hostKeyTypes_.empty() ? std::string() : fingerprint(hostKeyTypes_.front());
}

std::vector<std::string> ScriptedPeer::events() const {
  std::string text;
  std::vector<std::string> lines;
  // A file that cannot be read, for example because nothing has been logged yet, counts as no
  // events, so a test can poll this.
  if (!ReadWholeFile(dir_.Path("events"), &text)) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> ScriptedPeer::Events(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& line : events()) {
    if (line == name) {
      // An event without fields still adds an entry, so the size of the result is the number of
      // occurrences.
      found.push_back("");
    } else if (line.compare(0, name.size() + 1, name + "\t") == 0) {
      found.push_back(line.substr(name.size() + 1));
    }
  }
  return found;
}

template <typename Options>
std::string ScriptedPeer::CommonSettings(const Options& options) {
  root_ = dir_.Path("root");  // dir_ is checked by Start
  // The result is ignored because a restart finds the folder already there; files a test put in it
  // stay.
  mkdir(root_.c_str(), 0755);
  login_ = options.username;
  password_ = options.password;
  hostKeyTypes_ = options.hostKeys;
  // Without this, a restart with freshHostKeys off would still find the earlier keys in hostKey.
  freshKeys_.clear();
  std::vector<std::string> keyPaths;
  for (PeerKeyType type : options.hostKeys) {
    if (options.freshHostKeys) {
      PeerKey key;
      std::string error;
      std::string name = std::string("host_") + (type == PeerKeyType::Rsa ? "rsa" : "dsa");
      if (!MakeKey(type, dir_.path(), name, &key, &error)) ADD_FAILURE() << error;
      // Must come before the hostKey call below, which would otherwise give the path of the shared
      // key.
      freshKeys_.push_back(key);
    }
    keyPaths.push_back(hostKey(type).privatePath);
  }
  // Both shared client keys are listed whatever the options say; whether public keys are offered
  // at all is up to the auth list.
  std::vector<std::string> authorized = {SharedClientKey(PeerKeyType::Rsa).publicLine,
                                         SharedClientKey(PeerKeyType::Dss).publicLine};
  return Member("host_keys", JsonList(keyPaths)) + Member("kex", JsonList(options.kex)) +
         Member("host_key_algs", JsonList(options.hostKeyAlgorithms)) +
         Member("ciphers", JsonList(options.ciphers)) + Member("macs", JsonList(options.macs)) +
         Member("compression", JsonList(options.compression)) +
         Member("username", JsonString(options.username)) +
         Member("password", JsonString(options.password)) + Member("auth", JsonList(options.auth)) +
         Member("accept_none", options.acceptNone) +
         Member("kbd_name", JsonString(options.kbdName)) +
         Member("kbd_instructions", JsonString(options.kbdInstructions)) +
         Member("kbd_prompts", PromptList(options.kbdPrompts)) +
         Member("kbd_answers", JsonList(options.kbdAnswers)) +
         Member("authorized_keys", JsonList(authorized)) +
         Member("refuse_session", options.refuseSession) +
         Member("refuse_subsystem", options.refuseSubsystem) +
         Member("log_level", JsonString(options.logLevel)) + Member("root", JsonString(root_)) +
         Member("events", JsonString(dir_.Path("events")));
}

bool ScriptedPeer::Launch(const char* script, const std::string& settings) {
  // The old server has to end before its event file is removed, or it could still write events
  // into the new run.
  Stop();
  unlink(dir_.Path("events").c_str());  // a restarted server starts a new log
  std::string settingsPath = dir_.Path("settings.json");
  if (!WriteWholeFile(settingsPath, settings)) {
    ADD_FAILURE() << "cannot write " << settingsPath;
    return false;
  }
  std::string scriptPath = std::string(BVK_SOURCE_DIR) + "/tests/peers/" + script;
  std::string error;
  // -E -s: no PYTHON* variables and no user site-packages, only Debian's modules; -B: no
  // bytecode files in the source tree.
  if (!process_.Spawn({kSystemPython, "-B", "-E", "-s", scriptPath, settingsPath},
                      dir_.Path("stderr"), {}, &error)) {
    ADD_FAILURE() << script << ": " << error;
    return false;
  }
  std::string line;
  // The script's first line is its ready signal: "port 40123" leaves "40123" after the five
  // characters of the prefix. A timeout or any other line fails the start.
  if (!process_.ReadLine(&line, kPortLineTimeout) || line.compare(0, 5, "port ") != 0) {
    ADD_FAILURE() << script << " did not announce its port (got \"" << line << "\"); stderr:\n"
                  << log();
    process_.Stop();
    return false;
  }
  port_ = std::stoi(line.substr(5));
  return true;
}

bool AsyncSshPeer::Start(const AsyncSshOptions& options) {
  // Checked before CommonSettings, which creates the root folder and any fresh keys inside dir_.
  if (dir_.path().empty()) {
    ADD_FAILURE() << "asyncssh peer: no temporary folder";
    return false;
  }
  std::string settings =
      "{" + CommonSettings(options) + Member("server_version", JsonString(options.serverVersion)) +
      Member("faults", FaultList(options.faults)) +
      Member("extra_names", ExtraNameList(options.extraNames)) +
      Member("names_per_reply", Number(options.namesPerReply)) +
      Member("drop_after_bytes", Number(options.dropAfterBytes)) +
      Member("drop_mode", JsonString(options.dropMode)) +
      Member("rekey_bytes", Number(options.rekeyBytes)) + Member("window", Number(options.window)) +
      Member("max_pktsize", Number(options.maxPacket)) +
      Member("stderr_before_realpath", Number(options.stderrBeforeRealPath)) +
      Member("chatter_at", JsonString(options.chatterAt)) +
      Member("shuffle_reads", Number(options.shuffleReads)) +
      Member("short_reads", options.shortReads ? "true" : "false") +
      Member("shuffle_seed", Number(options.shuffleSeed)) +
      Member("eof_at", Number(options.eofAt)) +
      Member("truncate_on_open", JsonString(options.truncateOnOpen)) +
      Member("kbd_second_prompts", PromptList(options.kbdSecondPrompts)) +
      Member("kbd_second_answers", JsonList(options.kbdSecondAnswers));
  // Left out entirely when empty, so the script can tell no limits from limits given as numbers.
  if (!options.limits.empty()) {
    std::string values;
    for (int64_t v : options.limits) values += (values.empty() ? "" : ",") + std::to_string(v);
    settings += Member("limits", "[" + values + "]");
  }
  // Reason 0 means no disconnect, and the member is then absent.
  if (options.disconnect.reason != 0) {
    settings += Member("disconnect", "{" + Member("reason", Number(options.disconnect.reason)) +
                                         Member("text", JsonString(options.disconnect.text)) +
                                         "\"at\":" + JsonString(options.disconnect.at) + "}");
  }
  // Overwrites the comma left by the last member, so {"a":1, becomes {"a":1}. Anything added to
  // the settings must come before this and end in a comma.
  settings.back() = '}';
  return Launch("asyncssh_server.py", settings);
}

void AsyncSshPeer::CloseChannels() {
  // The signal number is the whole request: SIGUSR1 closes channels, SIGUSR2 below drops
  // connections. Nothing is sent once the server has ended.
  if (process_.Running()) kill(process_.pid(), SIGUSR1);
}

void AsyncSshPeer::DropConnections() {
  if (process_.Running()) kill(process_.pid(), SIGUSR2);
}

bool ParamikoPeer::Start(const ParamikoOptions& options) {
  if (dir_.path().empty()) {
    ADD_FAILURE() << "paramiko peer: no temporary folder";
    return false;
  }
  std::string settings = "{" + CommonSettings(options) +
                         Member("ident", JsonString(options.ident)) +
                         Member("pre_ident", JsonString(options.preIdent)) +
                         Member("replies", ReplyList(options.replies));
  // An array of pairs rather than an object keeps the order given and allows the same name twice.
  std::string extensions = "[";
  for (const auto& [name, data] : options.extensions) {
    extensions += (extensions.size() > 1 ? "," : "") + std::string("[") + JsonString(name) + "," +
                  JsonString(data) + "]";
  }
  settings += Member("extensions", extensions + "]");
  // As in the AsyncSSH settings, the final comma turns into the closing brace.
  settings.back() = '}';
  return Launch("paramiko_server.py", settings);
}

}  // namespace bvk::test
