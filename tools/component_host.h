// The command-line client as a host of the component: it loads libbvkSFTP.so, creates the
// component through the module's class factory, receives its notifications through an
// IbvkSFTPNotify of its own and, in non-blocking mode, pumps the thread's message loop until
// the operation it started reports its end.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "tools/host_text.h"

namespace bvksftp {

// How the host reports progress of a transfer: never, or on a terminal line.
struct Reporting {
  bool progress = false;  // a progress meter on standard output while a transfer runs
  bool verbose = false;   // fingerprint, ciphers and each event of note on stderr
};

// Set by the SIGINT handler; the host's event handlers see it and abort the running
// operation. A second interrupt while the first is still pending ends the program.
extern volatile sig_atomic_t interruptRequested;
void InstallInterruptHandler();
// SIGINT as the prompt wants it: ignored while a line is read, as OpenSSH's sftp does.
void IgnoreInterrupts();
// While the prompt waits: Ctrl-C only sets interruptRequested, and the read returns.
void InstallPromptInterruptHandler();

// One entry of a remote folder, as ListAttributes delivers it.
struct RemoteEntry {
  std::string name;
  std::string longName;  // the server's listing line
  int64_t size = 0;
  uint32_t permissions = 0, uid = 0, gid = 0;
  DATE accessTime = 0, modificationTime = 0;
  bool IsDirectory() const { return (permissions & 0170000) == 0040000; }
};

// The outcome of one call, with the component's error number and text on failure.
struct Outcome {
  int code = 0;
  std::string text;
  bool usage = false;     // the host was asked for something it cannot do; no call was made
  int serverStatus = -1;  // with bvkErrServerError: the server's SSH_FX status
  bool ok() const { return code == 0 && !usage; }
};

// What the notifications deliver, collected for the command that started the operation.
struct Delivered {
  std::string fingerprint;
  std::string crypto;  // "protocol, remote name, server->client / client->server ciphers, keys"
  std::string cipherSC, cipherCS;    // the ciphers each way
  std::string listing;               // ListItems texts, as they came (lines end with CR LF)
  std::vector<RemoteEntry> entries;  // AttributesData items
  bool haveAttributes = false;
  int64_t size = 0;
  uint32_t uid = 0, gid = 0, permissions = 0;
  DATE accessTime = 0, modificationTime = 0;
};

class ToolNotify;

class ComponentHost {
 public:
  ComponentHost();
  ~ComponentHost();
  ComponentHost(const ComponentHost&) = delete;
  ComponentHost& operator=(const ComponentHost&) = delete;

  // Loads the module and creates the component: through the module's class factory, or,
  // with a registry hive named, by registering the module there and creating the component
  // by its programmatic identifier. False with *error set when that fails.
  bool Load(const std::string& modulePath, const std::string& registryPath,
            const Reporting& reporting, std::string* error);

  IbvkSFTPCom* operator->() const { return component_; }
  IbvkSFTPCom* get() const { return component_; }
  // The second interface, when the module has it; null otherwise.
  IbvkSFTPCom2* second() const { return second_; }

  // The fingerprint the server's host key must have ("aa:bb:.."); empty accepts any.
  void ExpectFingerprint(const std::string& md5);
  // Asked in HostFingerprint after the fingerprint test: false declines the key.
  void CheckHostKey(std::function<bool()> check);
  // Asked at each LoginChallenge with the prompt; true replaces the default answer.
  void AnswerChallenges(std::function<bool(const std::string&, std::string*)> ask);
  // Told of each item of a multi-file job (LoopItem): local and remote path.
  void ReportItems(
      std::function<void(const std::string&, const std::string&, DirItemTypes)> report);
  // During a multi-file job, asked after each failed item (local, remote, type, error number,
  // the server's status or -1): true makes the job go on with the next item.
  void ForgiveItems(
      std::function<bool(const std::string&, const std::string&, DirItemTypes, int, int)> forgive);

  // Runs one method call. `call` starts it; in blocking mode it returns when the operation
  // has ended; in non-blocking mode this pumps messages until the notification that ends it
  // (Connected for `connecting`, else Done) has arrived. `title` names the file the progress
  // meter shows; empty: no meter.
  Outcome Run(const char* what, bool connecting, const std::function<HRESULT()>& call,
              const std::string& title = {});
  // True when the last Run was aborted because of an interrupt.
  bool interrupted() const;
  // The progress meter on or off from now on.
  void SetProgress(bool on);
  // The next transfer starts with this many bytes in place (a resumed one): its meter counts
  // the rate and the time left from there.
  void ResumeMeterFrom(int64_t bytes);
  // "key exchange: ..." lines of what the last key exchange chose, where the component
  // tells it.
  std::vector<std::string> ConnectionDetails() const;
  // The negotiated key exchange (KexAlgorithm); empty without the second interface.
  std::string KexAlgorithm() const;

  Delivered& delivered();
  // The component's text for the failure `hr` of the last call.
  Outcome Failure(HRESULT hr) const;
  Outcome WithServerStatus(Outcome outcome) const;

 private:
  void* module_ = nullptr;
  ToolNotify* notify_ = nullptr;
  IbvkSFTPCom* component_ = nullptr;
  IbvkSFTPCom2* second_ = nullptr;
};

// "2026-12-22 18:31:22" for an automation date (UTC as the component delivers it with
// ZoneUTC); "-" for the date 0 (no time).
std::string DateText(DATE date);
// "-rw-r--r--" for a permission word.
std::string PermissionText(uint32_t permissions);

}  // namespace bvksftp
