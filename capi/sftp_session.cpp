// The native C interface (bvk/sftp.h) as a host of the component: each session owns one
// component, created through the module's own factory and always driven in non-blocking mode.
// A blocking call starts the operation and pumps the thread's loop until it has ended; a started
// one reports its end through the session's done callback, which runs after the component's
// event has returned, outside any notification, so a program may do anything there.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.h"
#include "bvk/loop.h"
#include "bvk/sftp.h"
#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "platform/text.h"
#include "ssh/known_hosts.h"

namespace {

// The settings the command-line client runs with.
constexpr LONG kDefaultRequestsInFlight = 64;
constexpr LONG kDefaultReadSize = 261120;
constexpr SHORT kDefaultTimeout = 120;
// The most a single RemoteWrite carries; larger writes go out in steps.
constexpr size_t kWriteStep = 65536;
// Messages one bvk_sftp_process handles before it returns (the descriptor stays readable).
constexpr int kProcessBatch = 4096;
constexpr size_t kPromptAnswerSize = 1024;

// Posted to the session's window by bvk_sftp_abort from another thread.
constexpr UINT kAbortMessage = WM_USER + 40;

enum class Kind { kNone, kConnect, kTransfer, kStat, kList, kSimple, kRealPath, kRead };

// Per thread: how deep the program is inside the component's notifications, whether a program
// asked for the loop's descriptor, and the sessions whose operations ended and whose done
// callbacks are still to run.
thread_local int notificationDepth = 0;
thread_local bool descriptorWanted = false;
thread_local std::vector<bvk_sftp*> finishedSessions;
// Sessions freed inside a notification: deleted once the outermost call of the thread returns.
thread_local std::vector<bvk_sftp*> doomedSessions;

std::string Utf8(BSTR text) { return bvk::WideToAnsi(text); }

// A BSTR made from UTF-8 text, wiped and freed at the end of the scope (it may be a password).
class Text {
 public:
  explicit Text(const char* utf8) : text_(bvk::AllocBstrFromAnsi(utf8 != nullptr ? utf8 : "")) {}
  ~Text() {
    if (text_ != nullptr) explicit_bzero(text_, SysStringByteLen(text_));
    SysFreeString(text_);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR get() const { return text_; }
  // A VARIANT view (VT_BSTR) for the optional arguments; the Text keeps the string.
  VARIANT variant() const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text_;
    return v;
  }

 private:
  BSTR text_;
};

int64_t UnixTime(DATE date) {
  if (date == 0) return 0;
  return static_cast<int64_t>(std::llround((date - 25569.0) * 86400.0));
}

uint64_t Join(LONG lo, LONG hi) { return (uint64_t(uint32_t(hi)) << 32) | uint32_t(lo); }

std::string DefaultKnownHosts() {
  const char* home = getenv("HOME");
  std::string base = home != nullptr ? home : "";
  if (base.empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      base = entry->pw_dir;
    }
  }
  return base + "/.ssh/known_hosts";
}

int KeyStatus(bvk::KnownHostStatus status) {
  switch (status) {
    case bvk::KnownHostStatus::kKnown:
      return BVK_SFTP_KEY_KNOWN;
    case bvk::KnownHostStatus::kChanged:
      return BVK_SFTP_KEY_CHANGED;
    case bvk::KnownHostStatus::kRevoked:
      return BVK_SFTP_KEY_REVOKED;
    case bvk::KnownHostStatus::kUnknown:
      break;
  }
  return BVK_SFTP_KEY_UNKNOWN;
}

class DepthGuard {
 public:
  DepthGuard() { ++notificationDepth; }
  ~DepthGuard() { --notificationDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

struct bvk_sftp final : IbvkSFTPNotify {
  // ---- the session's state ----
  IbvkSFTPCom2* com = nullptr;
  uint64_t thread = 0;
  int fd = -1;
  HWND window = nullptr;       // takes aborts from other threads
  std::string hostKeyRefusal;  // why the host-key check refused the key, for the error text

  std::string host;
  int port = 22;
  bool havePassword = false, haveKey = false;
  std::string knownHosts;  // empty: the default file
  int hostKeyPolicy = BVK_SFTP_HOST_KEY_STRICT;

  bvk_sftp_progress_fn progress = nullptr;
  void* progressUser = nullptr;
  bvk_sftp_host_key_fn hostKeyCheck = nullptr;
  void* hostKeyUser = nullptr;
  bvk_sftp_prompt_fn prompt = nullptr;
  void* promptUser = nullptr;

  int error = 0;
  std::string errorText;
  int serverStatus = 0;
  std::string serverMessage;
  std::string banner, cipher;

  // The running operation.
  bool busy = false;
  bool finished = false;
  bool waiting = false;  // a blocking call of this session waits for the end
  Kind kind = Kind::kNone;
  int result = 0;
  std::string resultText;
  bvk_sftp_done_fn done = nullptr;
  void* doneUser = nullptr;
  bvk_sftp_attributes* attributes = nullptr;
  bvk_sftp_entry_fn entry = nullptr;
  void* entryUser = nullptr;
  char** realPath = nullptr;
  unsigned char* readBuffer = nullptr;
  size_t readCapacity = 0, readGot = 0;

  ~bvk_sftp() {
    if (com != nullptr) {
      com->putref_Notification(nullptr);
      com->Disconnect();
      com->Release();
    }
    if (fd >= 0) close(fd);
    if (window != nullptr) BvkDestroyWindow(window);
    std::erase(finishedSessions, this);
  }

  bool OnThread() const { return thread == BvkGetCurrentThreadId(); }

  // ---- results ----
  int Succeed() {
    error = 0;
    errorText.clear();
    return 0;
  }
  int Fail(int number, std::string text = {}) {
    error = number;
    errorText = text.empty() ? TableText(number) : std::move(text);
    return number;
  }
  std::string TableText(int number) {
    BSTR text = nullptr;
    std::string out;
    if (com != nullptr && SUCCEEDED(com->get_ErrorText(SHORT(number), &text))) out = Utf8(text);
    SysFreeString(text);
    return out;
  }
  // The number and text of a failed member call: the status carries the number, the error
  // information the text with its details.
  int FailFrom(HRESULT hr) {
    int number = int(uint32_t(hr) & 0xFFFF);
    if ((uint32_t(hr) & 0xFFFF0000u) != 0x800A0000u) number = BVK_SFTP_EINVALID;
    std::string text;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      BSTR description = nullptr;
      if (SUCCEEDED(info->GetDescription(&description))) text = Utf8(description);
      SysFreeString(description);
      info->Release();
    }
    return Fail(number, std::move(text));
  }
  int Put(HRESULT hr) { return FAILED(hr) ? FailFrom(hr) : Succeed(); }

  // A status code 16 bits wide as the events carry it, read back as the whole number.
  static int EventCode(SHORT code) { return code == -1 ? -1 : int(uint16_t(code)); }

  void ReadServerStatus() {
    serverStatus = 0;
    serverMessage.clear();
    if (result != BVK_SFTP_ESERVER) return;
    SHORT code = 0;
    com->get_ServerErrorCode(&code);
    serverStatus = code;
    BSTR text = nullptr;
    if (SUCCEEDED(com->get_ServerMessage(&text))) serverMessage = Utf8(text);
    SysFreeString(text);
  }

  // ---- operations ----
  template <class Call>
  int Start(Kind what, Call&& call, bvk_sftp_done_fn onDone, void* user) {
    if (!OnThread()) return Fail(BVK_SFTP_EWRONGTHREAD);
    if (busy) return Fail(BVK_SFTP_EBUSY);
    busy = true;
    finished = false;
    kind = what;
    result = 0;
    resultText.clear();
    done = onDone;
    doneUser = user;
    const HRESULT hr = call();
    if (FAILED(hr)) {
      busy = false;
      kind = Kind::kNone;
      std::erase(finishedSessions, this);
      return FailFrom(hr);
    }
    // A method with nothing to ask the server (closing a file that is not open) ends at once,
    // without an event.
    StatesEnum state = ::Disconnected;  // the enumerators, not this object's notifications
    com->get_State(&state);
    if (!finished && what != Kind::kConnect && state <= ::Connected) Finish(0, nullptr);
    RefreshDescriptor();
    return Succeed();
  }

  // Called from the component's Connected or Done event.
  void Finish(int code, BSTR text) {
    if (!busy || finished) return;
    finished = true;
    result = code;
    resultText = code != 0 ? Utf8(text) : std::string();
    if (code == 0 && kind == Kind::kRealPath && realPath != nullptr) {
      BSTR item = nullptr;
      com->get_ListItem(&item);
      *realPath = strdup(Utf8(item).c_str());
      SysFreeString(item);
    }
    if (kind == Kind::kConnect && code == 0) ReadConnectionDetails();
    // A server that disconnected says why in its own words.
    if (code > BVK_SFTP_EDISCONNECT && code < BVK_SFTP_EDISCONNECT + 1000) {
      BSTR description = nullptr;
      if (SUCCEEDED(com->get_DisconnectDescription(&description)) && SysStringLen(description)) {
        resultText += " (" + Utf8(description) + ")";
      }
      SysFreeString(description);
    }
    // A key the session's own check refused reads as the known-hosts refusal it is.
    if (kind == Kind::kConnect && code == BVK_SFTP_EABORTED && !hostKeyRefusal.empty()) {
      result = BVK_SFTP_EHOSTKEY;
      resultText = TableText(BVK_SFTP_EHOSTKEY) + " " + hostKeyRefusal;
    }
    ReadServerStatus();
    finishedSessions.push_back(this);
  }

  // Ends the operation that finished: the session is idle again and holds its outcome.
  int Conclude() {
    busy = false;
    kind = Kind::kNone;
    std::erase(finishedSessions, this);
    if (result == 0) return Succeed();
    return Fail(result, resultText);
  }

  // A blocking call: started, then the thread's loop runs until it has ended.
  template <class Call>
  int Run(Kind what, Call&& call) {
    if (!OnThread()) return Fail(BVK_SFTP_EWRONGTHREAD);
    if (notificationDepth > 0) return Fail(BVK_SFTP_ECANNOTWAIT);
    if (int failed = Start(what, call, nullptr, nullptr); failed != 0) return failed;
    waiting = true;
    while (!finished) {
      MSG message;
      if (BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        BvkDispatchMessage(&message);
      } else {
        BvkWaitMessage(BVK_INFINITE);
      }
    }
    waiting = false;
    const int outcome = Conclude();
    DeliverFinished();  // other sessions of the thread that ended meanwhile
    RefreshDescriptor();
    return outcome;
  }

  // The done callbacks of the sessions that ended, outside every notification; a session whose
  // blocking call is still waiting further up the stack takes its outcome there.
  static void DeliverFinished() {
    for (;;) {
      auto next = std::find_if(finishedSessions.begin(), finishedSessions.end(),
                               [](const bvk_sftp* s) { return !s->waiting; });
      if (next == finishedSessions.end()) break;
      bvk_sftp* session = *next;
      finishedSessions.erase(next);
      bvk_sftp_done_fn callback = session->done;
      void* user = session->doneUser;
      const int outcome = session->Conclude();
      if (callback != nullptr) callback(user, session, outcome);  // may free the session
    }
    if (notificationDepth == 0) {
      std::vector<bvk_sftp*> doomed;
      doomed.swap(doomedSessions);
      for (bvk_sftp* session : doomed) delete session;
    }
  }

  static void RefreshDescriptor() {
    if (descriptorWanted) BvkGetLoopDescriptor();
  }

  int Process() {
    if (!OnThread()) return Fail(BVK_SFTP_EWRONGTHREAD);
    if (notificationDepth > 0) return Fail(BVK_SFTP_ECANNOTWAIT);
    MSG message;
    for (int i = 0; i < kProcessBatch && BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
      BvkDispatchMessage(&message);
    }
    DeliverFinished();
    RefreshDescriptor();
    return 0;
  }

  void ReadConnectionDetails() {
    BSTR text = nullptr;
    if (SUCCEEDED(com->get_RemoteIdentification(&text))) banner = Utf8(text);
    SysFreeString(text);
  }

  HRESULT BeginConnect() {
    const std::string path = knownHosts.empty() ? DefaultKnownHosts() : knownHosts;
    Text file(path.c_str());
    HRESULT hr = com->put_KnownHostsFile(file.get());
    if (SUCCEEDED(hr)) {
      HostKeyPolicyEnum policy = hostKeyPolicy == BVK_SFTP_HOST_KEY_ACCEPT_NEW ? hostKeyAcceptNew
                                 : hostKeyPolicy == BVK_SFTP_HOST_KEY_ASK      ? hostKeyEventOnly
                                                                               : hostKeyStrict;
      hr = com->put_HostKeyPolicy(policy);
    }
    if (SUCCEEDED(hr)) {
      AuthenticationsEnum how = authPassword;
      if (haveKey) {
        how = havePassword ? authBoth : authPubkey;
      } else if (!havePassword && prompt != nullptr) {
        how = authKeyboardInteractive;
      }
      hr = com->put_Authentication(how);
    }
    if (FAILED(hr)) return hr;
    banner.clear();
    cipher.clear();
    hostKeyRefusal.clear();
    return com->Connect(BvkMissingArgument(), BvkMissingArgument());
  }

  // ---- IUnknown and IDispatch: the session owns itself; the component holds no count ----
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IbvkSFTPNotify) {
      *object = static_cast<IbvkSFTPNotify*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // ---- the component's notifications ----
  HRESULT Connected(IbvkSFTPCom*, SHORT code, BSTR text) override {
    DepthGuard depth;
    if (kind == Kind::kConnect) Finish(EventCode(code), text);
    return S_OK;
  }
  HRESULT Disconnected(IbvkSFTPCom*) override { return S_OK; }
  HRESULT StateChange(IbvkSFTPCom*, StatesEnum) override { return S_OK; }
  HRESULT HostFingerprint(IbvkSFTPCom*, BSTR fingerprint, VARIANT_BOOL* accept) override {
    DepthGuard depth;
    if (hostKeyCheck == nullptr && hostKeyPolicy != BVK_SFTP_HOST_KEY_ASK) return S_OK;
    *accept = CheckHostKey(Utf8(fingerprint)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Progress(IbvkSFTPCom*, LONG position, LONG total) override {
    DepthGuard depth;
    if (progress != nullptr) progress(progressUser, uint32_t(position), uint32_t(total));
    return S_OK;
  }
  HRESULT ListItems(IbvkSFTPCom*, BSTR) override { return S_OK; }
  HRESULT Done(IbvkSFTPCom*, SHORT code, BSTR text) override {
    DepthGuard depth;
    if (kind != Kind::kConnect) Finish(EventCode(code), text);
    return S_OK;
  }
  // Attributes for sizes that fit 32 bits, Attributes64 for the others.
  HRESULT Attributes(IbvkSFTPCom* owner, LONG size, LONG uid, LONG gid, LONG permissions,
                     DATE accessTime, DATE modificationTime) override {
    return Attributes64(owner, size, 0, uid, gid, permissions, accessTime, modificationTime);
  }
  HRESULT CryptoInformation(IbvkSFTPCom*, BSTR, BSTR, BSTR serverToClient, BSTR clientToServer,
                            BSTR, VARIANT_BOOL*) override {
    const std::string sc = Utf8(serverToClient), cs = Utf8(clientToServer);
    cipher = sc == cs ? sc : cs + "," + sc;
    return S_OK;
  }
  HRESULT Progress64(IbvkSFTPCom*, LONG positionLo, LONG positionHi, LONG totalLo,
                     LONG totalHi) override {
    DepthGuard depth;
    if (progress != nullptr) {
      progress(progressUser, Join(positionLo, positionHi), Join(totalLo, totalHi));
    }
    return S_OK;
  }
  HRESULT Attributes64(IbvkSFTPCom*, LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                       DATE accessTime, DATE modificationTime) override {
    if (kind != Kind::kStat || attributes == nullptr) return S_OK;
    *attributes = bvk_sftp_attributes{};
    attributes->size = Join(sizeLo, sizeHi);
    attributes->uid = uint32_t(uid);
    attributes->gid = uint32_t(gid);
    attributes->permissions = uint32_t(permissions);
    attributes->atime = UnixTime(accessTime);
    attributes->mtime = UnixTime(modificationTime);
    return S_OK;
  }
  HRESULT AttributesData(IbvkSFTPCom*, ISftpItems* items) override {
    DepthGuard depth;
    if (kind != Kind::kList || entry == nullptr || items == nullptr) return S_OK;
    SHORT count = 0;
    if (FAILED(items->get_Count(&count))) return S_OK;
    for (SHORT i = 0; i < count && busy; ++i) {
      ISftpItem* item = nullptr;
      if (FAILED(items->get_Item(i, &item)) || item == nullptr) continue;
      BSTR name = nullptr, longName = nullptr;
      LONG sizeLo = 0, sizeHi = 0, permissions = 0, uid = 0, gid = 0;
      DATE accessTime = 0, modificationTime = 0;
      item->get_Name(&name);
      item->get_AdditionalName(&longName);
      item->get_SizeLo(&sizeLo);
      item->get_SizeHi(&sizeHi);
      item->get_Permissions(&permissions);
      item->get_Uid(&uid);
      item->get_Gid(&gid);
      item->get_AccessTime(&accessTime);
      item->get_ModificationTime(&modificationTime);
      item->Release();
      bvk_sftp_attributes attrs{};
      attrs.size = Join(sizeLo, sizeHi);
      attrs.uid = uint32_t(uid);
      attrs.gid = uint32_t(gid);
      attrs.permissions = uint32_t(permissions);
      attrs.atime = UnixTime(accessTime);
      attrs.mtime = UnixTime(modificationTime);
      const std::string nameText = Utf8(name), longText = Utf8(longName);
      SysFreeString(name);
      SysFreeString(longName);
      entry(entryUser, nameText.c_str(), longText.c_str(), &attrs);
    }
    return S_OK;
  }
  HRESULT LoginChallenge(IbvkSFTPCom*, BSTR challenge, BSTR* response) override {
    DepthGuard depth;
    if (prompt == nullptr || response == nullptr) return S_OK;
    std::vector<char> answer(kPromptAnswerSize + 1, '\0');
    const std::string question = Utf8(challenge);
    if (prompt(promptUser, question.c_str(), answer.data(), kPromptAnswerSize) == 0) {
      answer[kPromptAnswerSize] = '\0';
      SysFreeString(*response);
      *response = bvk::AllocBstrFromAnsi(answer.data());
    }
    explicit_bzero(answer.data(), answer.size());
    return S_OK;
  }
  HRESULT LoopItem(IbvkSFTPCom*, BSTR*, BSTR*, DirItemTypes, VARIANT_BOOL*) override {
    return S_OK;
  }
  HRESULT LoopError(IbvkSFTPCom*, BSTR, BSTR, DirItemTypes, LONG*, BSTR) override { return S_OK; }
  HRESULT RemoteData(IbvkSFTPCom*, VARIANT data) override {
    if (kind != Kind::kRead || readBuffer == nullptr) return S_OK;
    if (data.vt != (VT_ARRAY | VT_UI1) || data.parray == nullptr) return S_OK;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(data.parray, 1, &low);
    SafeArrayGetUBound(data.parray, 1, &high);
    const size_t length = high >= low ? size_t(high - low + 1) : 0;
    void* bytes = nullptr;
    if (length == 0 || FAILED(SafeArrayAccessData(data.parray, &bytes))) return S_OK;
    readGot = std::min(length, readCapacity);
    memcpy(readBuffer, bytes, readGot);
    SafeArrayUnaccessData(data.parray);
    return S_OK;
  }

  // The server's key against the known-hosts file, then the program's callback.
  bool CheckHostKey(const std::string& md5) {
    BSTR keyText = nullptr, sha256 = nullptr;
    com->get_HostKey(&keyText);
    com->get_HostKeySHA256(&sha256);
    const std::string key = Utf8(keyText), sha = Utf8(sha256);
    SysFreeString(keyText);
    SysFreeString(sha256);
    const size_t space = key.find(' ');
    const std::string type = key.substr(0, space);
    const std::string base64 = space == std::string::npos ? std::string() : key.substr(space + 1);
    const std::string path = knownHosts.empty() ? DefaultKnownHosts() : knownHosts;
    int status = BVK_SFTP_KEY_UNKNOWN;
    std::string blob;
    if (bvk::Base64Decode(base64, blob)) {
      std::ifstream file(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      status = KeyStatus(bvk::CheckKnownHosts(text, host, port, blob).status);
    }
    bool accepted = status == BVK_SFTP_KEY_KNOWN;
    const char* reason = status == BVK_SFTP_KEY_CHANGED   ? "changed key"
                         : status == BVK_SFTP_KEY_REVOKED ? "revoked key"
                                                          : "unknown key";
    if (hostKeyCheck != nullptr) {
      bvk_sftp_host_key info{host.c_str(),   port,        status,      type.c_str(),
                             base64.c_str(), sha.c_str(), md5.c_str(), path.c_str()};
      accepted = hostKeyCheck(hostKeyUser, &info) != 0;
      reason = "refused by the host-key callback";
    }
    if (!accepted) {
      hostKeyRefusal = std::string("(") + reason + " for " + bvk::KnownHostName(host, port) + ": " +
                       type + " " + sha + ")";
    }
    return accepted;
  }
};

namespace {

// Every entry point's checks: a session, and the thread it belongs to.
#define BVK_SESSION_CHECK(sftp)                                          \
  do {                                                                   \
    if ((sftp) == nullptr) return BVK_SFTP_EINVALID;                     \
    if (!(sftp)->OnThread()) return (sftp)->Fail(BVK_SFTP_EWRONGTHREAD); \
  } while (0)

int SetText(bvk_sftp* sftp, const char* value, HRESULT (IbvkSFTPCom::*put)(BSTR)) {
  BVK_SESSION_CHECK(sftp);
  Text text(value);
  return sftp->Put((sftp->com->*put)(text.get()));
}

int StartSimple(bvk_sftp* sftp, const char* path, HRESULT (IbvkSFTPCom::*method)(VARIANT),
                bvk_sftp_done_fn done, void* user, bool blocking) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (path == nullptr) return sftp->Fail(BVK_SFTP_EINVALID);
  auto call = [&] {
    Text text(path);
    return (sftp->com->*method)(text.variant());
  };
  return blocking ? sftp->Run(Kind::kSimple, call) : sftp->Start(Kind::kSimple, call, done, user);
}

int StartRename(bvk_sftp* sftp, const char* from, const char* to, bvk_sftp_done_fn done, void* user,
                bool blocking) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (from == nullptr || to == nullptr) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  auto call = [&] {
    Text oldPath(from), newPath(to);
    return sftp->com->Rename(newPath.get(), oldPath.variant());
  };
  return blocking ? sftp->Run(Kind::kSimple, call) : sftp->Start(Kind::kSimple, call, done, user);
}

int StartTransfer(bvk_sftp* sftp, const char* remote, const char* local, bool download,
                  bvk_sftp_done_fn done, void* user, bool blocking) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (remote == nullptr || local == nullptr) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  auto call = [&] {
    Text remotePath(remote), localPath(local);
    return download ? sftp->com->GetFile(localPath.variant(), remotePath.variant())
                    : sftp->com->PutFile(localPath.variant(), remotePath.variant());
  };
  return blocking ? sftp->Run(Kind::kTransfer, call)
                  : sftp->Start(Kind::kTransfer, call, done, user);
}

int StartStat(bvk_sftp* sftp, const char* path, bool follow, bvk_sftp_attributes* out,
              bvk_sftp_done_fn done, void* user, bool blocking) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (path == nullptr || out == nullptr) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  auto call = [&] {
    sftp->attributes = out;
    Text text(path);
    return sftp->com->GetAttributes(text.variant(), follow ? VARIANT_TRUE : VARIANT_FALSE);
  };
  return blocking ? sftp->Run(Kind::kStat, call) : sftp->Start(Kind::kStat, call, done, user);
}

int StartList(bvk_sftp* sftp, const char* path, bvk_sftp_entry_fn entry, void* entryUser,
              bvk_sftp_done_fn done, void* user, bool blocking) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (path == nullptr) return sftp->Fail(BVK_SFTP_EINVALID);
  auto call = [&] {
    sftp->entry = entry;
    sftp->entryUser = entryUser;
    Text text(path);
    return sftp->com->ListAttributes(text.variant());
  };
  return blocking ? sftp->Run(Kind::kList, call) : sftp->Start(Kind::kList, call, done, user);
}

int StartConnect(bvk_sftp* sftp, bvk_sftp_done_fn done, void* user, bool blocking) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  auto call = [&] { return sftp->BeginConnect(); };
  return blocking ? sftp->Run(Kind::kConnect, call) : sftp->Start(Kind::kConnect, call, done, user);
}

}  // namespace

extern "C" {

const char* bvk_sftp_version(void) { return BVK_SFTP_VERSION_TEXT; }

bvk_sftp* bvk_sftp_new(void) {
  bvk_sftp* sftp = new (std::nothrow) bvk_sftp;
  if (sftp == nullptr) return nullptr;
  sftp->thread = BvkGetCurrentThreadId();
  void* object = nullptr;
  if (FAILED(bvk::CreateComponentInstance(nullptr, IID_IbvkSFTPCom2, &object))) {
    delete sftp;
    return nullptr;
  }
  IbvkSFTPCom2* com = static_cast<IbvkSFTPCom2*>(object);
  sftp->com = com;
  sftp->window = BvkCreateWindow(
      [](HWND window, UINT message, WPARAM, LPARAM) -> LRESULT {
        auto* session = static_cast<bvk_sftp*>(BvkGetWindowUserData(window));
        if (message == kAbortMessage && session != nullptr) session->com->Abort();
        return 0;
      },
      sftp);
  const HRESULT steps[] = {
      com->put_Blocking(VARIANT_FALSE),
      com->put_Timezone(ZoneUTC),
      com->put_Timeout(kDefaultTimeout),
      com->put_AlgorithmPolicy(algPolicyModernFirst),
      com->put_RequestsInFlight(kDefaultRequestsInFlight),
      com->put_ReadBlockSize(kDefaultReadSize),
      com->putref_Notification(sftp),
  };
  for (HRESULT hr : steps) {
    if (FAILED(hr)) {
      delete sftp;
      return nullptr;
    }
  }
  return sftp;
}

void bvk_sftp_free(bvk_sftp* sftp) {
  if (sftp == nullptr) return;
  // Inside a notification the component is still calling into the session: it goes quiet now
  // and is deleted when the call or bvk_sftp_process in progress returns.
  if (notificationDepth > 0) {
    sftp->progress = nullptr;
    sftp->entry = nullptr;
    sftp->hostKeyCheck = nullptr;
    sftp->prompt = nullptr;
    sftp->done = nullptr;
    sftp->com->Abort();
    std::erase(finishedSessions, sftp);
    doomedSessions.push_back(sftp);
    return;
  }
  delete sftp;
}

int bvk_sftp_set_host(bvk_sftp* sftp, const char* host, int port) {
  BVK_SESSION_CHECK(sftp);
  if (host == nullptr || port < 1 || port > 65535) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  Text text(host);
  if (int failed = sftp->Put(sftp->com->put_Hostname(text.get())); failed != 0) return failed;
  if (int failed = sftp->Put(sftp->com->put_Port(port)); failed != 0) return failed;
  sftp->host = host;
  sftp->port = port;
  return 0;
}

int bvk_sftp_set_user(bvk_sftp* sftp, const char* user) {
  return SetText(sftp, user, &IbvkSFTPCom::put_Login);
}

int bvk_sftp_set_password(bvk_sftp* sftp, const char* password) {
  int failed = SetText(sftp, password, &IbvkSFTPCom::put_Password);
  if (failed == 0) sftp->havePassword = password != nullptr && password[0] != '\0';
  return failed;
}

int bvk_sftp_set_private_key(bvk_sftp* sftp, const char* key, size_t length,
                             const char* passphrase) {
  BVK_SESSION_CHECK(sftp);
  if (key == nullptr) return sftp->Fail(BVK_SFTP_EINVALID);
  // The pass phrase goes in before the key, which is read when it is used.
  Text phrase(passphrase);
  if (int failed = sftp->Put(sftp->com->put_KeyPassphrase(phrase.get())); failed != 0) {
    return failed;
  }
  std::string text(key, length);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = bvk::AllocBstrFromAnsi(text);
  explicit_bzero(text.data(), text.size());
  const HRESULT hr = sftp->com->put_PrivateKey(value);
  if (value.bstrVal != nullptr) explicit_bzero(value.bstrVal, SysStringByteLen(value.bstrVal));
  VariantClear(&value);
  if (int failed = sftp->Put(hr); failed != 0) return failed;
  sftp->haveKey = true;
  return 0;
}

int bvk_sftp_set_private_key_file(bvk_sftp* sftp, const char* path, const char* passphrase) {
  BVK_SESSION_CHECK(sftp);
  if (path == nullptr) return sftp->Fail(BVK_SFTP_EINVALID);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return sftp->Fail(access(path, F_OK) == 0 ? BVK_SFTP_ELOCALOPEN : BVK_SFTP_ENOLOCALFILE,
                      std::string("cannot read the key file ") + path);
  }
  std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int outcome = bvk_sftp_set_private_key(sftp, key.data(), key.size(), passphrase);
  explicit_bzero(key.data(), key.size());
  return outcome;
}

int bvk_sftp_set_known_hosts(bvk_sftp* sftp, const char* path, int policy) {
  BVK_SESSION_CHECK(sftp);
  if (policy < BVK_SFTP_HOST_KEY_STRICT || policy > BVK_SFTP_HOST_KEY_ASK) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  if (sftp->busy) return sftp->Fail(BVK_SFTP_EBUSY);
  sftp->knownHosts = path != nullptr ? path : "";
  sftp->hostKeyPolicy = policy;
  return sftp->Succeed();
}

int bvk_sftp_set_timeout(bvk_sftp* sftp, int seconds) {
  BVK_SESSION_CHECK(sftp);
  if (seconds < 0 || seconds > 32767) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  return sftp->Put(sftp->com->put_Timeout(SHORT(seconds)));
}

int bvk_sftp_set_requests_in_flight(bvk_sftp* sftp, int requests) {
  BVK_SESSION_CHECK(sftp);
  return sftp->Put(sftp->com->put_RequestsInFlight(requests));
}

int bvk_sftp_set_read_size(bvk_sftp* sftp, int bytes) {
  BVK_SESSION_CHECK(sftp);
  return sftp->Put(sftp->com->put_ReadBlockSize(bytes));
}

int bvk_sftp_set_algorithm_policy(bvk_sftp* sftp, int policy) {
  BVK_SESSION_CHECK(sftp);
  return sftp->Put(sftp->com->put_AlgorithmPolicy(AlgorithmPolicyEnum(policy)));
}

int bvk_sftp_set_compression(bvk_sftp* sftp, int level) {
  BVK_SESSION_CHECK(sftp);
  if (level < 0 || level > 9) return sftp->Fail(BVK_SFTP_EINVALID);
  return sftp->Put(sftp->com->put_Compression(SHORT(level)));
}

void bvk_sftp_set_progress_callback(bvk_sftp* sftp, bvk_sftp_progress_fn callback, void* user) {
  if (sftp == nullptr) return;
  sftp->progress = callback;
  sftp->progressUser = user;
}

void bvk_sftp_set_host_key_callback(bvk_sftp* sftp, bvk_sftp_host_key_fn callback, void* user) {
  if (sftp == nullptr) return;
  sftp->hostKeyCheck = callback;
  sftp->hostKeyUser = user;
}

void bvk_sftp_set_prompt_callback(bvk_sftp* sftp, bvk_sftp_prompt_fn callback, void* user) {
  if (sftp == nullptr) return;
  sftp->prompt = callback;
  sftp->promptUser = user;
}

int bvk_sftp_errno(const bvk_sftp* sftp) {
  return sftp != nullptr ? sftp->error : BVK_SFTP_EINVALID;
}

const char* bvk_sftp_error_text(const bvk_sftp* sftp) {
  return sftp != nullptr ? sftp->errorText.c_str() : "Invalid argument.";
}

int bvk_sftp_server_status(const bvk_sftp* sftp) {
  return sftp != nullptr && sftp->error == BVK_SFTP_ESERVER ? sftp->serverStatus : 0;
}

const char* bvk_sftp_server_message(const bvk_sftp* sftp) {
  return sftp != nullptr && sftp->error == BVK_SFTP_ESERVER ? sftp->serverMessage.c_str() : "";
}

const char* bvk_sftp_server_banner(bvk_sftp* sftp) {
  return sftp != nullptr ? sftp->banner.c_str() : "";
}

const char* bvk_sftp_cipher(bvk_sftp* sftp) { return sftp != nullptr ? sftp->cipher.c_str() : ""; }

int bvk_sftp_connect(bvk_sftp* sftp) { return StartConnect(sftp, nullptr, nullptr, true); }

int bvk_sftp_disconnect(bvk_sftp* sftp) {
  BVK_SESSION_CHECK(sftp);
  const int outcome = sftp->Put(sftp->com->Disconnect());
  // A running operation has ended with the connection: its done callback runs now.
  bvk_sftp::DeliverFinished();
  bvk_sftp::RefreshDescriptor();
  return outcome;
}

int bvk_sftp_get(bvk_sftp* sftp, const char* remote_path, const char* local_path) {
  return StartTransfer(sftp, remote_path, local_path, true, nullptr, nullptr, true);
}

int bvk_sftp_put(bvk_sftp* sftp, const char* local_path, const char* remote_path) {
  return StartTransfer(sftp, remote_path, local_path, false, nullptr, nullptr, true);
}

int bvk_sftp_stat(bvk_sftp* sftp, const char* path, bvk_sftp_attributes* attributes) {
  return StartStat(sftp, path, true, attributes, nullptr, nullptr, true);
}

int bvk_sftp_lstat(bvk_sftp* sftp, const char* path, bvk_sftp_attributes* attributes) {
  return StartStat(sftp, path, false, attributes, nullptr, nullptr, true);
}

int bvk_sftp_list(bvk_sftp* sftp, const char* path, bvk_sftp_entry_fn entry, void* user) {
  return StartList(sftp, path, entry, user, nullptr, nullptr, true);
}

int bvk_sftp_remove(bvk_sftp* sftp, const char* path) {
  return StartSimple(sftp, path, &IbvkSFTPCom::DeleteFile, nullptr, nullptr, true);
}

int bvk_sftp_rename(bvk_sftp* sftp, const char* old_path, const char* new_path) {
  return StartRename(sftp, old_path, new_path, nullptr, nullptr, true);
}

int bvk_sftp_mkdir(bvk_sftp* sftp, const char* path) {
  return StartSimple(sftp, path, &IbvkSFTPCom::MakeDir, nullptr, nullptr, true);
}

int bvk_sftp_rmdir(bvk_sftp* sftp, const char* path) {
  return StartSimple(sftp, path, &IbvkSFTPCom::RemoveDir, nullptr, nullptr, true);
}

int bvk_sftp_chmod(bvk_sftp* sftp, const char* path, uint32_t mode) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (path == nullptr) return sftp->Fail(BVK_SFTP_EINVALID);
  return sftp->Run(Kind::kSimple, [&] {
    Text text(path);
    VARIANT permissions;
    VariantInit(&permissions);
    permissions.vt = VT_I4;
    permissions.lVal = LONG(mode & 07777);
    const VARIANT missing = BvkMissingArgument();
    return sftp->com->SetAttributes(text.variant(), missing, missing, missing, permissions, missing,
                                    missing);
  });
}

int bvk_sftp_realpath(bvk_sftp* sftp, const char* path, char** result) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (path == nullptr || result == nullptr) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  *result = nullptr;
  return sftp->Run(Kind::kRealPath, [&] {
    sftp->realPath = result;
    Text text(path);
    return sftp->com->RealPath(text.variant());
  });
}

void bvk_sftp_free_string(char* text) { free(text); }

int bvk_sftp_open_file(bvk_sftp* sftp, const char* path, int flags) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (path == nullptr || (flags & ~15) != 0 || (flags & 3) == 0) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  return sftp->Run(Kind::kSimple, [&] {
    Text text(path);
    return sftp->com->RemoteOpen(text.get(), RemotePermissions(flags));
  });
}

int bvk_sftp_read_file(bvk_sftp* sftp, uint64_t offset, void* buffer, size_t count, size_t* got) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (got == nullptr || (buffer == nullptr && count != 0)) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  *got = 0;
  if (count == 0) return sftp->Succeed();
  const LONG ask = LONG(std::min<size_t>(count, 0x7FFFFFFF));
  const int outcome = sftp->Run(Kind::kRead, [&] {
    sftp->readBuffer = static_cast<unsigned char*>(buffer);
    sftp->readCapacity = size_t(ask);
    sftp->readGot = 0;
    VARIANT result, bytes;
    VariantInit(&result);
    VariantInit(&bytes);
    bytes.vt = VT_I4;
    bytes.lVal = VT_ARRAY | VT_UI1;  // the data as bytes, not as text
    const HRESULT hr = sftp->com->RemoteRead(LONG(uint32_t(offset)), LONG(uint32_t(offset >> 32)),
                                             ask, bytes, &result);
    VariantClear(&result);
    return hr;
  });
  sftp->readBuffer = nullptr;
  // The end of the file is no failure here: it reads as no bytes.
  if (outcome == BVK_SFTP_ESERVER && sftp->serverStatus == BVK_SFTP_STATUS_EOF) {
    return sftp->Succeed();
  }
  if (outcome == 0) *got = sftp->readGot;
  return outcome;
}

int bvk_sftp_write_file(bvk_sftp* sftp, uint64_t offset, const void* data, size_t count) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  if (data == nullptr && count != 0) {
    return sftp->Fail(BVK_SFTP_EINVALID);
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t written = 0;
  do {
    const size_t step = std::min(count - written, kWriteStep);
    const uint64_t position = offset + written;
    const int outcome = sftp->Run(Kind::kSimple, [&] {
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_ARRAY | VT_UI1;
      value.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(step));
      if (value.parray == nullptr) return E_OUTOFMEMORY;
      void* target = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(value.parray, &target))) {
        if (step != 0) memcpy(target, bytes + written, step);
        SafeArrayUnaccessData(value.parray);
      }
      const HRESULT hr =
          sftp->com->RemoteWrite(value, LONG(uint32_t(position)), LONG(uint32_t(position >> 32)));
      VariantClear(&value);
      return hr;
    });
    if (outcome != 0) return outcome;
    written += step;
  } while (written < count);
  return 0;
}

int bvk_sftp_close_file(bvk_sftp* sftp) {
  return sftp == nullptr ? BVK_SFTP_EINVALID
                         : sftp->Run(Kind::kSimple, [&] { return sftp->com->RemoteClose(); });
}

int bvk_sftp_abort(bvk_sftp* sftp) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  // The component is touched on its own thread only; another thread's abort goes by message.
  if (sftp->OnThread()) {
    sftp->com->Abort();
  } else {
    BvkPostMessage(sftp->window, kAbortMessage, 0, 0);
  }
  return 0;
}

int bvk_sftp_fd(bvk_sftp* sftp) {
  if (sftp == nullptr) return -1;
  if (!sftp->OnThread()) {
    sftp->Fail(BVK_SFTP_EWRONGTHREAD);
    return -1;
  }
  descriptorWanted = true;
  const int loop = BvkGetLoopDescriptor();
  if (sftp->fd < 0 && loop >= 0) sftp->fd = fcntl(loop, F_DUPFD_CLOEXEC, 0);
  return sftp->fd;
}

int bvk_sftp_process(bvk_sftp* sftp) {
  if (sftp == nullptr) return BVK_SFTP_EINVALID;
  return sftp->Process();
}

int bvk_sftp_busy(const bvk_sftp* sftp) { return sftp != nullptr && sftp->busy ? 1 : 0; }

int bvk_sftp_start_connect(bvk_sftp* sftp, bvk_sftp_done_fn done, void* user) {
  return StartConnect(sftp, done, user, false);
}

int bvk_sftp_start_get(bvk_sftp* sftp, const char* remote_path, const char* local_path,
                       bvk_sftp_done_fn done, void* user) {
  return StartTransfer(sftp, remote_path, local_path, true, done, user, false);
}

int bvk_sftp_start_put(bvk_sftp* sftp, const char* local_path, const char* remote_path,
                       bvk_sftp_done_fn done, void* user) {
  return StartTransfer(sftp, remote_path, local_path, false, done, user, false);
}

int bvk_sftp_start_stat(bvk_sftp* sftp, const char* path, int follow_links,
                        bvk_sftp_attributes* attributes, bvk_sftp_done_fn done, void* user) {
  return StartStat(sftp, path, follow_links != 0, attributes, done, user, false);
}

int bvk_sftp_start_list(bvk_sftp* sftp, const char* path, bvk_sftp_entry_fn entry, void* entry_user,
                        bvk_sftp_done_fn done, void* user) {
  return StartList(sftp, path, entry, entry_user, done, user, false);
}

int bvk_sftp_start_remove(bvk_sftp* sftp, const char* path, bvk_sftp_done_fn done, void* user) {
  return StartSimple(sftp, path, &IbvkSFTPCom::DeleteFile, done, user, false);
}

int bvk_sftp_start_rename(bvk_sftp* sftp, const char* old_path, const char* new_path,
                          bvk_sftp_done_fn done, void* user) {
  return StartRename(sftp, old_path, new_path, done, user, false);
}

int bvk_sftp_start_mkdir(bvk_sftp* sftp, const char* path, bvk_sftp_done_fn done, void* user) {
  return StartSimple(sftp, path, &IbvkSFTPCom::MakeDir, done, user, false);
}

int bvk_sftp_start_rmdir(bvk_sftp* sftp, const char* path, bvk_sftp_done_fn done, void* user) {
  return StartSimple(sftp, path, &IbvkSFTPCom::RemoveDir, done, user, false);
}

}  // extern "C"
