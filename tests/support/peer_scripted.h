// The scripted SSH servers of tests/peers/ (AsyncSSH and paramiko) started from a test: each
// gets its settings as a JSON file, listens on a free port of 127.0.0.1, and says which on
// stdout. The server notes what clients did in an event log the test can read.
//
//   AsyncSshPeer server;
//   ASSERT_TRUE(server.Start({.ciphers = {"blowfish-cbc"}, .auth = {"keyboard-interactive"},
//                             .kbdPrompts = {{"First: "}, {"Second: "}},
//                             .kbdAnswers = {"one", "two"}}));
//   ... connect to server.port() as server.login() ...
//   EXPECT_THAT(server.Events("kbdint-response"), ...);
//
//   ParamikoPeer raw;
//   ASSERT_TRUE(raw.Start({.ident = "SSH-1.99-x",
//                          .replies = {{.op = "readdir", .action = "status", .code = 0}}}));
//
// Event lines are tab-separated fields; the first names the event:
//   connect | connection-lost | begin-auth USER | auth-none USER (paramiko) |
//   algorithms CIPHER-CS CIPHER-SC MAC-CS MAC-SC COMPRESSION-CS COMPRESSION-SC (negotiated,
//     client-to-server first; after login, or at the session request for paramiko) |
//   password USER PASSWORD | kbdint USER SUBMETHODS | kbdint-response USER ANSWER... |
//   publickey USER ALGORITHM known|unknown | session opened|refused |
//   subsystem NAME started|refused | disconnect REASON |
//   sftp-session (AsyncSSH: an SFTP session started) |
//   sftp OP PATH (every SFTP request; OP as in the rules below) | fault OP CODE |
//   readdir-names COUNT (AsyncSSH, per NAME reply) | reply OP ACTION (paramiko) |
//   drop MODE | close-channels COUNT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/peer_keys.h"
#include "tests/support/peer_process.h"

namespace bvk::test {

struct KbdPrompt {
  std::string text{};
  bool echo = false;
};

// A DISCONNECT the AsyncSSH server sends instead of answering: at "begin" (the first
// authentication request), "password", "keyboard-interactive" or "publickey".
struct PeerDisconnect {
  int reason = 0;  // 0: no disconnect
  std::string text{};
  std::string at = "begin";
};

// SFTP request kinds for the rules: open close read write lstat fstat setstat fsetstat opendir
// readdir remove mkdir rmdir realpath stat rename readlink symlink. A rule applies to requests
// of its kind whose path contains `path` (for handle requests: the path the handle was opened
// with; AsyncSSH's readdir has none), after `skip` such requests, to the next `count` (0: all).
struct SftpFault {
  std::string op{};
  std::string path{};
  int code = 4;  // AsyncSSH sends codes above 8 as 4; use ParamikoPeer for those
  std::string text = "Scripted failure";
  int skip = 0;
  int count = 0;
};

// A name the AsyncSSH server adds to the listing of every folder whose path contains `path`,
// with `permissions` as its only attribute (names no file system can hold).
struct SftpExtraName {
  std::string path{};
  std::string name{};
  int permissions = 0100644;
};

struct SftpReplyRule {
  std::string op{};
  std::string path{};
  // "status": STATUS with `code` and `text`, passed on unchanged;
  // "reply": a packet of `type` with the request id and then the bytes of `bodyHex`;
  // "wrong_id": the real reply, with the id plus `idDelta`;
  // "raw": the bytes of `rawHex` as they are (length and type included);
  // "silent": no reply; "drop": the connection is closed.
  std::string action = "status";
  int code = 0;
  std::string text{};
  int type = 0;
  std::string bodyHex{};
  std::string rawHex{};
  int idDelta = 1;
  int skip = 0;
  int count = 0;
};

inline const std::vector<std::string> kLegacyKex = {"diffie-hellman-group1-sha1"};
inline const std::vector<std::string> kLegacyMacs = {"hmac-sha1", "hmac-md5"};

struct AsyncSshOptions {
  std::vector<PeerKeyType> hostKeys = {PeerKeyType::Rsa, PeerKeyType::Dss};
  bool freshHostKeys = false;
  std::vector<std::string> kex = kLegacyKex;
  std::vector<std::string> hostKeyAlgorithms{};  // empty: what the keys allow
  std::vector<std::string> ciphers = {"aes128-cbc", "aes192-cbc",   "aes256-cbc",
                                      "3des-cbc",   "blowfish-cbc", "cast128-cbc"};
  std::vector<std::string> macs = kLegacyMacs;
  std::vector<std::string> compression = {"none"};  // {"zlib", "none"} for plain zlib
  std::string serverVersion{};                      // text after "SSH-2.0-"; empty: AsyncSSH's own
  std::string username = "bvktest";
  std::string password = "bvk-secret";
  std::vector<std::string> auth = {"password"};  // also "keyboard-interactive", "publickey"
  bool acceptNone = false;                       // no authentication at all
  std::string kbdName{};
  std::string kbdInstructions{};
  std::vector<KbdPrompt> kbdPrompts{};
  std::vector<std::string> kbdAnswers{};  // the answers that succeed, one per prompt
  // A second round, asked once the first round's answers are right (empty: one round).
  std::vector<KbdPrompt> kbdSecondPrompts{};
  std::vector<std::string> kbdSecondAnswers{};
  PeerDisconnect disconnect{};
  bool refuseSession = false;    // CHANNEL_OPEN_FAILURE for the session channel
  bool refuseSubsystem = false;  // CHANNEL_FAILURE for the sftp subsystem
  std::vector<SftpFault> faults{};
  std::vector<SftpExtraName> extraNames{};
  int namesPerReply = 0;        // names per NAME reply (AsyncSSH's default 128)
  int64_t dropAfterBytes = -1;  // end the connection once this many file bytes were read/written
  // "close" (TCP, after queued data), "abort", "disconnect" (CHANNEL_CLOSE, then DISCONNECT
  // with reason 10), "message" (that DISCONNECT alone, the channel left open)
  std::string dropMode = "close";
  int64_t rekeyBytes = 0;            // server starts a new key exchange after this many bytes
  int64_t window = 0;                // channel window the server grants (0: default)
  int64_t maxPacket = 0;             // channel maximum packet the server announces (0: default)
  int64_t stderrBeforeRealPath = 0;  // extended data (stderr) bytes sent before each REALPATH reply
  // "password" (the password check) or "read" (an SFTP READ) never answers, while the server
  // sends IGNORE and DEBUG messages every 100 ms without end; empty: no such stall.
  std::string chatterAt{};
  // READ replies held until this many wait (or a few milliseconds pass) and sent in a
  // shuffled order; 0: in order. With shortReads about half the replies carry fewer bytes
  // than asked (never none). shuffleSeed makes a run repeatable.
  int shuffleReads = 0;
  bool shortReads = false;
  int shuffleSeed = 1;
  // A file that ends before its size: READs from this offset on answer end of file, READs
  // across it stop there, while STAT still gives the whole size; -1: no such end.
  int64_t eofAt = -1;
  // OPEN empties the file, TRUNC or not: "write-only" an OPEN with WRITE but without READ, as
  // some servers do; "any-write" every OPEN with WRITE; empty: only with TRUNC.
  std::string truncateOnOpen{};
  // Non-empty: VERSION names limits@openssh.com, answered with these four values (packet,
  // read and write length, open handles).
  std::vector<int64_t> limits{};
  std::string logLevel = "INFO";
};

struct ParamikoOptions {
  std::vector<PeerKeyType> hostKeys = {PeerKeyType::Rsa, PeerKeyType::Dss};
  bool freshHostKeys = false;
  std::vector<std::string> kex = kLegacyKex;
  std::vector<std::string> hostKeyAlgorithms = {"ssh-rsa", "ssh-dss"};
  std::vector<std::string> ciphers = {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"};
  std::vector<std::string> macs = kLegacyMacs;
  std::vector<std::string> compression = {"none"};
  std::string ident = "SSH-2.0-bvk_paramiko_peer";  // the whole identification line
  std::string preIdent{};                           // bytes sent before it (banner lines)
  std::string username = "bvktest";
  std::string password = "bvk-secret";
  std::vector<std::string> auth = {"password"};
  bool acceptNone = false;
  std::string kbdName{};
  std::string kbdInstructions{};
  std::vector<KbdPrompt> kbdPrompts{};
  std::vector<std::string> kbdAnswers{};
  bool refuseSession = false;
  bool refuseSubsystem = false;
  std::vector<SftpReplyRule> replies{};
  // Name and data pairs the VERSION announces after paramiko's own check-file; requests for
  // them are answered by `replies` only (paramiko serves none of them).
  std::vector<std::pair<std::string, std::string>> extensions{};
  std::string logLevel = "INFO";
};

// What both scripted servers have in common: the process, its folder, keys and events.
class ScriptedPeer {
 public:
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void Stop() { process_.Stop(); }
  bool running() { return process_.Running(); }
  const char* host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  const std::string& login() const { return login_; }
  const std::string& password() const { return password_; }
  std::string fingerprint() const;  // of the first host key
  std::string fingerprint(PeerKeyType type) const { return hostKey(type).md5; }
  const PeerKey& hostKey(PeerKeyType type) const;
  const PeerKey& clientKey(PeerKeyType type) const { return SharedClientKey(type); }

  // The SFTP server's "/" (AsyncSSH) or "/" and "." (paramiko).
  const std::string& root() const { return root_; }
  std::string RootPath(const std::string& relative) const { return root_ + "/" + relative; }

  std::vector<std::string> events() const;
  // The lines of events named `name`, without the name and its tab.
  std::vector<std::string> Events(const std::string& name) const;
  std::string log() const { return process_.StderrTail(); }
  const std::string& folder() const { return dir_.path(); }

 protected:
  explicit ScriptedPeer(const char* prefix) : dir_(prefix) {}
  // Common part of the settings (keys, algorithms, login) as JSON members, each followed by
  // a comma.
  template <typename Options>
  std::string CommonSettings(const Options& options);
  bool Launch(const char* script, const std::string& settings);

  PeerTempDir dir_;
  PeerProcess process_;
  int port_ = -1;
  std::string root_;
  std::string login_;
  std::string password_;
  std::vector<PeerKeyType> hostKeyTypes_;
  std::vector<PeerKey> freshKeys_;
};

class AsyncSshPeer : public ScriptedPeer {
 public:
  AsyncSshPeer() : ScriptedPeer("bvk-asyncssh") {}
  bool Start(const AsyncSshOptions& options = {});
  // Server-side endings of open sessions, asynchronous (the server acts on a signal): close
  // every SFTP channel (CHANNEL_CLOSE; event "close-channels N"), or end every connection
  // as dropMode says (event "drop MODE" each).
  void CloseChannels();
  void DropConnections();
};

class ParamikoPeer : public ScriptedPeer {
 public:
  ParamikoPeer() : ScriptedPeer("bvk-paramiko") {}
  bool Start(const ParamikoOptions& options = {});
};

}  // namespace bvk::test
