/*
 * Loads the bvkSFTP component from a shared library, creates its object and drives it as an
 * automation host, turning its event calls into plain C++ results. Run starts an operation; the
 * component answers through a ToolNotify object, which keeps the data in delivered and the end of
 * the operation in an Outcome. In non-blocking mode Run pumps the message loop until that end is
 * recorded. The first SIGINT just sets a flag, which the event methods turn into an Abort call.
 * Load must succeed before callbacks are set or operations run, because it creates the ToolNotify
 * object they use.
 */
#include "tools/component_host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bvk/loop.h"
#include "tools/progress_meter.h"

namespace bvksftp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr HRESULT kComponentErrorFacility = BVK_HR(0x800A0000);
constexpr std::chrono::milliseconds kProgressInterval(200);

using ModuleEntry = HRESULT (*)(REFCLSID, REFIID, void**);
using RegisterEntry = HRESULT (*)();
constexpr OLECHAR kProgId[] = u"Brenvik.bvkSFTPCom";

}  // namespace

// Shared by the signal handlers, which set it, and ToolNotify, which clears it. A volatile
// sig_atomic_t is the type a handler may write while the main code reads it.
volatile sig_atomic_t interruptRequested = 0;

namespace {
// TakeInterrupt clears the flag when it aborts, so a press counts as a repeat only while the flag
// is still set. After an abort the flag is no longer taken up: the second press sets it again and
// a third one during the same operation ends the process.
void OnInterrupt(int) {
  if (interruptRequested) {
    // The first one has not been taken up: the program ends as an unhandled SIGINT would.
    signal(SIGINT, SIG_DFL);
    // SIGINT is blocked while its own handler runs, so the raised signal stays pending and kills
    // the process when the handler returns. The parent then sees a death by signal, not an
    // ordinary exit code.
    raise(SIGINT);
    return;
  }
  interruptRequested = 1;
}
}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll returns at once
  sigaction(SIGINT, &action, nullptr);
}

// Holds for the whole process until one of the two install functions sets a handler again.
void IgnoreInterrupts() { signal(SIGINT, SIG_IGN); }

namespace {
// Unlike OnInterrupt it ends nothing on a repeated press: the code reading the prompt has to look
// at the flag once its read returns.
void OnPromptInterrupt(int) { interruptRequested = 1; }
}  // namespace

void InstallPromptInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnPromptInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // the terminal read returns at once
  sigaction(SIGINT, &action, nullptr);
}

namespace {}  // namespace

// The host's callback object. It lives as long as the host and is never deleted through its
// reference count; the component holds a reference while it is set as Notification.
class ToolNotify final : public IbvkSFTPNotify {
 public:
  ToolNotify(const IID& notifyIid, const Reporting& reporting)
      : notifyIid_(notifyIid), reporting_(reporting) {}

  // The operation the host waits for in non-blocking mode.
  void Begin(IbvkSFTPCom* component, bool connecting, const std::string& title) {
    // The state is reset before Run makes the component call, so an event that fires inside that
    // call is recorded and not wiped afterwards. The delivered data is left alone here.
    component_ = component;
    connecting_ = connecting;
    ended_ = false;
    outcome_ = {};
    aborted_ = false;
    position_ = total_ = 0;
    // The offset serves one operation: it is read here and then zeroed, even when no meter is
    // started, so the next transfer counts from the beginning unless ResumeMeterFrom is called
    // again.
    if (reporting_.progress && !title.empty()) meter_.Start(title, resumedFrom);
    resumedFrom = 0;
    // An interrupt at the prompt or between commands is not this operation's.
    interruptRequested = 0;
  }
  void SetProgress(bool on) { reporting_.progress = on; }
  bool ended() const { return ended_; }
  bool aborted() const { return aborted_; }
  const Outcome& outcome() const { return outcome_; }
  void EndProgressLine(bool succeeded) { meter_.End(position_, total_, succeeded); }
  // Called from every event: an interrupt aborts the running operation once.
  void TakeInterrupt() {
    // Once aborted_ is set, later interrupts stay in the flag until the next Begin. It is set
    // before Abort is called, so an event raised from within Abort cannot call it a second time.
    if (!interruptRequested || aborted_ || component_ == nullptr) return;
    interruptRequested = 0;
    aborted_ = true;
    component_->Abort();
  }

  // Begin does not empty this, and listing and entries grow by appending. A caller who wants the
  // result of one operation alone must clear them through ComponentHost::delivered() before Run.
  Delivered delivered;
  int64_t resumedFrom = 0;  // the next transfer's bytes already in place
  std::string expectedFingerprint;
  std::function<bool()> hostKeyCheck;
  std::function<bool(const std::string&, std::string*)> challengeAnswer;
  std::function<void(const std::string&, const std::string&, DirItemTypes)> itemReport;
  // A failed item of a multi-file job: true lets the job go on.
  std::function<bool(const std::string&, const std::string&, DirItemTypes, int, int)> itemError;

  // One pointer serves all three identifiers, and each successful query adds a reference, as COM
  // requires. IDispatch is granted although Invoke answers no member, since the events arrive
  // through the interface's own methods.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == notifyIid_) {
      *object = static_cast<IbvkSFTPNotify*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // Reaching zero deletes nothing; the ComponentHost destructor does that. The count starts at 1
  // for the host's own hold.
  ULONG Release() override { return --references_; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;  // the component calls this object early-bound only
  }

  HRESULT Connected(IbvkSFTPCom*, SHORT code, BSTR text) override {
    if (reporting_.verbose) Note("[event] Connected %d %s\n", code, Text(text).c_str());
    // Connected ends an operation only when Run was told it is connecting, and Done only when it
    // was not. The other event of the pair is merely noted, so it cannot finish the wait too
    // early.
    if (connecting_) End(code, BstrToUtf8(text));
    return S_OK;
  }
  HRESULT Disconnected(IbvkSFTPCom*) override {
    if (reporting_.verbose) Note("[event] Disconnected\n");
    // A running operation has had its Done first; a connection attempt its Connected.
    if (!ended_) End(-1, "Disconnected from server");
    return S_OK;
  }
  HRESULT StateChange(IbvkSFTPCom*, StatesEnum) override {
    TakeInterrupt();
    return S_OK;
  }
  HRESULT HostFingerprint(IbvkSFTPCom*, BSTR fingerprint, VARIANT_BOOL* accept) override {
    // Stored before the checks below, so that hostKeyCheck can read it through delivered().
    delivered.fingerprint = BstrToUtf8(fingerprint);
    if (reporting_.verbose) Note("[event] HostFingerprint %s\n", Text(fingerprint).c_str());
    // The comparison is of exact text, so letter case and separators must match what the component
    // delivers. A mismatch refuses the key without asking hostKeyCheck.
    if (!expectedFingerprint.empty() && delivered.fingerprint != expectedFingerprint) {
      fprintf(stderr, "bvksftp: host key fingerprint %s is not the expected %s\n",
              delivered.fingerprint.c_str(), expectedFingerprint.c_str());
      *accept = VARIANT_FALSE;
      return S_OK;
    }
    // Acceptance is only ever withdrawn here: when the check passes or none is set, *accept keeps
    // the value the component gave it.
    if (hostKeyCheck && !hostKeyCheck()) *accept = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Progress(IbvkSFTPCom*, LONG position, LONG total) override {
    // The 32-bit values are read as unsigned, so a LONG of -1 counts as 4294967295 bytes and not
    // as a negative position.
    ShowProgress(uint32_t(position), uint32_t(total));
    return S_OK;
  }
  HRESULT ListItems(IbvkSFTPCom*, BSTR info) override {
    TakeInterrupt();
    delivered.listing += BstrToUtf8(info);
    return S_OK;
  }
  HRESULT Done(IbvkSFTPCom*, SHORT code, BSTR text) override {
    if (reporting_.verbose) Note("[event] Done %d %s\n", code, Text(text).c_str());
    if (!connecting_) End(code, BstrToUtf8(text));
    return S_OK;
  }
  HRESULT Attributes(IbvkSFTPCom*, LONG size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                     DATE modificationTime) override {
    StoreAttributes(uint32_t(size), uid, gid, permissions, accessTime, modificationTime);
    return S_OK;
  }
  HRESULT CryptoInformation(IbvkSFTPCom*, BSTR protocol, BSTR remoteName, BSTR serverToClient,
                            BSTR clientToServer, BSTR keys, VARIANT_BOOL*) override {
    delivered.cipherSC = Text(serverToClient);
    delivered.cipherCS = Text(clientToServer);
    delivered.crypto = Text(protocol) + ", " + Text(remoteName) + ", server to client " +
                       Text(serverToClient) + ", client to server " + Text(clientToServer) + ", " +
                       Text(keys);
    if (reporting_.verbose) Note("[event] CryptoInformation %s\n", delivered.crypto.c_str());
    return S_OK;
  }
  HRESULT Progress64(IbvkSFTPCom*, LONG positionLo, LONG positionHi, LONG totalLo,
                     LONG totalHi) override {
    ShowProgress(Join(positionLo, positionHi), Join(totalLo, totalHi));
    return S_OK;
  }
  HRESULT Attributes64(IbvkSFTPCom*, LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                       DATE accessTime, DATE modificationTime) override {
    StoreAttributes(Join(sizeLo, sizeHi), uid, gid, permissions, accessTime, modificationTime);
    return S_OK;
  }
  HRESULT AttributesData(IbvkSFTPCom*, ISftpItems* items) override {
    TakeInterrupt();
    SHORT count = 0;
    if (items == nullptr || FAILED(items->get_Count(&count))) return S_OK;
    // The entries of this call are added to those of earlier calls. An item that cannot be fetched
    // is skipped and the rest are still taken.
    for (SHORT i = 0; i < count; ++i) {
      ISftpItem* item = nullptr;
      if (FAILED(items->get_Item(i, &item)) || item == nullptr) continue;
      RemoteEntry entry;
      Bstr name, longName;
      LONG sizeLo = 0, sizeHi = 0, permissions = 0, uid = 0, gid = 0;
      item->get_Name(name.Out());
      item->get_AdditionalName(longName.Out());
      item->get_SizeLo(&sizeLo);
      item->get_SizeHi(&sizeHi);
      item->get_Permissions(&permissions);
      item->get_Uid(&uid);
      item->get_Gid(&gid);
      item->get_AccessTime(&entry.accessTime);
      item->get_ModificationTime(&entry.modificationTime);
      // get_Item hands over a reference, which is given back here once the values have been copied
      // into locals.
      item->Release();
      entry.name = name.Utf8();
      entry.longName = longName.Utf8();
      entry.size = Join(sizeLo, sizeHi);
      entry.permissions = uint32_t(permissions);
      entry.uid = uint32_t(uid);
      entry.gid = uint32_t(gid);
      delivered.entries.push_back(std::move(entry));
    }
    return S_OK;
  }
  HRESULT LoginChallenge(IbvkSFTPCom*, BSTR challenge, BSTR* response) override {
    if (reporting_.verbose) Note("[event] LoginChallenge %s\n", Text(challenge).c_str());
    // Without an answer of the host's, the default (the Password property, line by line) stays.
    std::string answer;
    if (challengeAnswer && response != nullptr && challengeAnswer(Text(challenge), &answer)) {
      // The response belongs to the component's caller side as a BSTR, so the default text is
      // freed before the new one takes its place. It is allocated by length, which keeps an
      // embedded null character.
      SysFreeString(*response);
      const std::u16string wide = Utf8ToUtf16(answer);
      *response = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    explicit_bzero(answer.data(), answer.size());
    return S_OK;
  }
  HRESULT LoopItem(IbvkSFTPCom*, BSTR* localFile, BSTR* remoteFile, DirItemTypes type,
                   VARIANT_BOOL*) override {
    TakeInterrupt();
    if (itemReport && localFile != nullptr && remoteFile != nullptr) {
      // Closes the progress line of the previous item first, so that the report starts on a line
      // of its own.
      meter_.End(position_, total_, true);
      itemReport(BstrToUtf8(*localFile), BstrToUtf8(*remoteFile), type);
    }
    return S_OK;
  }
  HRESULT LoopError(IbvkSFTPCom* component, BSTR localFile, BSTR remoteFile, DirItemTypes type,
                    LONG* code, BSTR) override {
    if (!itemError || code == nullptr) return S_OK;
    // The server's status is asked for only when the item failed with a server error; for other
    // failures itemError receives -1. When itemError returns false, *code stays as it is and the
    // failure stands.
    SHORT status = -1;
    if (*code == bvkErrServerError && component != nullptr) component->get_ServerErrorCode(&status);
    if (itemError(BstrToUtf8(localFile), BstrToUtf8(remoteFile), type, int(*code), status)) {
      *code = 0;
    }
    return S_OK;
  }
  HRESULT RemoteData(IbvkSFTPCom*, VARIANT) override { return S_OK; }

 private:
  static std::string Text(BSTR text) { return BstrToUtf8(text); }

  // One line of event report, on a line of its own after a progress line.
  template <typename... Values>
  void Note(const char* format, Values... values) {
    EndProgressLine(true);
    fprintf(stderr, format, values...);
  }
  static int64_t Join(LONG lo, LONG hi) {
    // Each half goes through uint32_t first, as a negative LONG would otherwise spread its sign
    // over the upper bits. For example lo = -1 and hi = 1 give 0x1FFFFFFFF, which is 8589934591.
    return int64_t((uint64_t(uint32_t(hi)) << 32) | uint32_t(lo));
  }

  void End(int code, std::string text) {
    ended_ = true;
    outcome_ = {code, std::move(text)};
  }

  void StoreAttributes(int64_t size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                       DATE modificationTime) {
    delivered.haveAttributes = true;
    delivered.size = size;
    delivered.uid = uint32_t(uid);
    delivered.gid = uint32_t(gid);
    delivered.permissions = uint32_t(permissions);
    delivered.accessTime = accessTime;
    delivered.modificationTime = modificationTime;
  }

  void ShowProgress(int64_t position, int64_t total) {
    // Progress events are frequent during a transfer, which makes this the place where an
    // interrupt is usually noticed. The position is kept for EndProgressLine, which draws the
    // final state from it.
    TakeInterrupt();
    position_ = position;
    total_ = total;
    meter_.Update(position, total, false);
  }

  const IID notifyIid_;
  Reporting reporting_;
  ULONG references_ = 1;
  IbvkSFTPCom* component_ = nullptr;
  bool connecting_ = false;
  bool ended_ = false;
  bool aborted_ = false;
  Outcome outcome_;
  ProgressMeter meter_;
  int64_t position_ = 0, total_ = 0;
};

ComponentHost::ComponentHost() = default;

// The order matters: the component must let go of the Notification object before notify_ is
// deleted, or it would hold a pointer to freed memory. Both interface pointers are released before
// that.
ComponentHost::~ComponentHost() {
  if (second_ != nullptr) reinterpret_cast<IUnknown*>(second_)->Release();
  if (component_ != nullptr) {
    component_->putref_Notification(nullptr);
    component_->Release();
  }
  delete notify_;
  // The module stays loaded: the platform's loop may still hold its windows' procedures
  // until the process ends.
}

// Returns false with *error set on the first step that fails. What was created up to then stays in
// the members and is released by the destructor.
bool ComponentHost::Load(const std::string& modulePath, const std::string& registryPath,
                         const Reporting& reporting, std::string* error) {
  module_ = dlopen(modulePath.c_str(), RTLD_NOW);
  if (module_ == nullptr) {
    *error = std::string("cannot load the component: ") + dlerror();
    return false;
  }
  // The identifiers come from the module, as the header declares them.
  auto getClassObject = reinterpret_cast<ModuleEntry>(dlsym(module_, "DllGetClassObject"));
  auto registerServer = reinterpret_cast<RegisterEntry>(dlsym(module_, "DllRegisterServer"));
  auto clsid = static_cast<const CLSID*>(dlsym(module_, "CLSID_bvkSFTPCom"));
  auto comIid = static_cast<const IID*>(dlsym(module_, "IID_IbvkSFTPCom"));
  auto notifyIid = static_cast<const IID*>(dlsym(module_, "IID_IbvkSFTPNotify"));
  if (getClassObject == nullptr || registerServer == nullptr || clsid == nullptr ||
      comIid == nullptr || notifyIid == nullptr) {
    *error = modulePath + " is not the bvkSFTP component module";
    return false;
  }
  void* object = nullptr;
  if (registryPath.empty()) {
    // Straight from the module's class factory.
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
      *error = "the module has no class factory for bvkSFTPCom";
      return false;
    }
    hr = factory->CreateInstance(nullptr, *comIid, &object);
    factory->Release();
  } else {
    // As a registered host: the module registers itself in the chosen hive, and the runtime
    // finds it there by its programmatic identifier.
    setenv("BVK_REGISTRY", registryPath.c_str(), 1);
    if (FAILED(registerServer())) {
      *error = "the module cannot register itself in " + registryPath;
      return false;
    }
    // The class is created by the identifier found in the registry, not by the module's own CLSID
    // symbol, so this path really depends on the registration just made.
    CLSID registered{};
    if (FAILED(CLSIDFromProgID(kProgId, &registered))) {
      *error = "Brenvik.bvkSFTPCom is not registered in " + registryPath;
      return false;
    }
    CoCreateInstance(registered, nullptr, CLSCTX_INPROC_SERVER, *comIid, &object);
  }
  // Both ways of creation are judged here by the pointer: it starts as null and a failed creation
  // leaves it null.
  if (object == nullptr) {
    *error = "cannot create the component";
    return false;
  }
  component_ = static_cast<IbvkSFTPCom*>(object);
  // The second interface is optional. A module without it still loads, and second_ stays null,
  // which KexAlgorithm and ConnectionDetails answer with empty results.
  if (auto secondIid = static_cast<const IID*>(dlsym(module_, "IID_IbvkSFTPCom2"));
      secondIid != nullptr) {
    void* second = nullptr;
    if (SUCCEEDED(component_->QueryInterface(*secondIid, &second)) && second != nullptr) {
      second_ = static_cast<IbvkSFTPCom2*>(second);
    }
  }
  notify_ = new ToolNotify(*notifyIid, reporting);
  if (FAILED(component_->putref_Notification(notify_))) {
    *error = "the component refuses the host's Notification object";
    return false;
  }
  return true;
}

// An empty string turns the comparison off. Like the callbacks below, it has to be set before the
// connecting Run, because it is read when the HostFingerprint event arrives.
void ComponentHost::ExpectFingerprint(const std::string& md5) {
  notify_->expectedFingerprint = md5;
}

void ComponentHost::CheckHostKey(std::function<bool()> check) {
  notify_->hostKeyCheck = std::move(check);
}

void ComponentHost::AnswerChallenges(std::function<bool(const std::string&, std::string*)> ask) {
  notify_->challengeAnswer = std::move(ask);
}

void ComponentHost::ReportItems(
    std::function<void(const std::string&, const std::string&, DirItemTypes)> report) {
  notify_->itemReport = std::move(report);
}

void ComponentHost::ForgiveItems(
    std::function<bool(const std::string&, const std::string&, DirItemTypes, int, int)> forgive) {
  notify_->itemError = std::move(forgive);
}

// Speaks of the latest operation only, since Begin clears the mark when the next one starts.
bool ComponentHost::interrupted() const { return notify_->aborted(); }

void ComponentHost::SetProgress(bool on) { notify_->SetProgress(on); }

std::string ComponentHost::KexAlgorithm() const {
  Bstr value;
  if (second_ == nullptr || FAILED(second_->get_KexAlgorithm(value.Out()))) return {};
  return value.Utf8();
}

std::vector<std::string> ComponentHost::ConnectionDetails() const {
  std::vector<std::string> lines;
  if (second_ == nullptr) return lines;
  // Pairs each label with the getter to call, so a new detail needs one more row. The row order is
  // the output order.
  const std::pair<const char*, HRESULT (IbvkSFTPCom2::*)(BSTR*)> kNames[] = {
      {"key exchange", &IbvkSFTPCom2::get_KexAlgorithm},
      {"host key", &IbvkSFTPCom2::get_HostKeyAlgorithm},
      {"host key fingerprint", &IbvkSFTPCom2::get_HostKeySHA256},
      {"MAC client to server", &IbvkSFTPCom2::get_MacCS},
      {"MAC server to client", &IbvkSFTPCom2::get_MacSC},
      {"compression client to server", &IbvkSFTPCom2::get_CompressionCS},
      {"compression server to client", &IbvkSFTPCom2::get_CompressionSC},
  };
  for (const auto& [name, getter] : kNames) {
    Bstr value;
    // A value the component cannot give, or gives as empty, leaves no line.
    if (SUCCEEDED((second_->*getter)(value.Out())) && !value.Utf8().empty()) {
      lines.push_back(std::string(name) + ": " + value.Utf8());
    }
  }
  return lines;
}

Delivered& ComponentHost::delivered() { return notify_->delivered; }

// Turns a failed HRESULT into a code and a text. 0x800A0005 becomes code 5 with the component's
// description, while 0x80004001 (E_NOTIMPL) becomes code -1 with the text "the component answered
// 0x80004001 (not implemented)".
Outcome ComponentHost::Failure(HRESULT hr) const {
  Outcome outcome;
  // The component's numbers are 0x800A0000 | code, with code taken as 32 bits: its -1
  // ("Unrecognized Error.") arrives as 0xFFFFFFFF.
  const bool componentError =
      (hr & BVK_HR(0xFFFF0000)) == kComponentErrorFacility || hr == BVK_HR(0xFFFFFFFF);
  if (!componentError) {
    // Not one of the component's error numbers: a status of the automation runtime.
    char text[80];
    snprintf(text, sizeof text, "the component answered 0x%08X%s", unsigned(hr),
             hr == E_NOTIMPL ? " (not implemented)" : "");
    return {-1, text};
  }
  outcome.code = hr == BVK_HR(0xFFFFFFFF) ? -1 : SHORT(hr & 0xFFFF);
  IErrorInfo* info = nullptr;
  // GetErrorInfo answers S_FALSE, a success code, when there is no error object, hence the
  // comparison with S_OK. It also removes the object from the thread, so the description can be
  // fetched just once.
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    Bstr description;
    if (info->GetDescription(description.Out()) == S_OK) outcome.text = description.Utf8();
    info->Release();
  }
  // Falls back on the component's general text for the code when no description came with the
  // error.
  if (outcome.text.empty()) {
    Bstr text;
    if (component_->get_ErrorText(SHORT(outcome.code), text.Out()) == S_OK) {
      outcome.text = text.Utf8();
    }
  }
  return outcome;
}

// `connecting` selects the event that ends the wait: Connected when true, Done when false. A
// failure of the call itself is returned at once in either mode.
Outcome ComponentHost::Run(const char*, bool connecting, const std::function<HRESULT()>& call,
                           const std::string& title) {
  notify_->Begin(component_, connecting, title);
  // Starts as true, so if the property cannot be read the call is treated as blocking and no
  // message loop is entered.
  VARIANT_BOOL blocking = VARIANT_TRUE;
  component_->get_Blocking(&blocking);
  const HRESULT hr = call();
  if (FAILED(hr)) {
    notify_->EndProgressLine(false);
    return WithServerStatus(Failure(hr));
  }
  if (blocking != VARIANT_FALSE) {
    notify_->EndProgressLine(true);
    return {};
  }
  // Non-blocking: the host's own message loop runs until the operation reports its end. The
  // component's inactivity timer bounds a silent server.
  MSG message;
  // If the end was already reported during call(), the loop is not entered. The events that set
  // ended() are delivered while messages are dispatched here.
  while (!notify_->ended()) {
    if (!BvkGetMessage(&message, nullptr, 0, 0)) break;
    BvkDispatchMessage(&message);
  }
  notify_->EndProgressLine(notify_->ended() && notify_->outcome().ok());
  if (!notify_->ended()) return {-1, "the message loop ended before the operation"};
  return WithServerStatus(notify_->outcome());
}

Outcome ComponentHost::WithServerStatus(Outcome outcome) const {
  // Other codes pass through unchanged, because the server's status says something only about an
  // error the server reported.
  if (outcome.code != bvkErrServerError) return outcome;
  SHORT status = -1;
  if (component_->get_ServerErrorCode(&status) == S_OK) outcome.serverStatus = status;
  return outcome;
}

// Call it before the Run of the resumed transfer; the next Begin uses the value up.
void ComponentHost::ResumeMeterFrom(int64_t bytes) { notify_->resumedFrom = bytes; }

// Gives "-" for a zero or unconvertible date. DATE counts days from 1899-12-30 with the time as a
// fraction, so 45292.5 becomes "2024-01-01 12:00:00".
std::string DateText(DATE date) {
  if (date == 0) return "-";
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(date, &time)) return "-";
  char text[40];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
           time.wHour, time.wMinute, time.wSecond);
  return text;
}

// Builds the ten characters of an `ls -l` mode from the POSIX mode bits: 0040755 gives
// "drwxr-xr-x" and 0100644 gives "-rw-r--r--". Regular files and unknown types both show "-".
std::string PermissionText(uint32_t permissions) {
  constexpr uint32_t kTypeMask = 0170000;
  char type = '-';
  switch (permissions & kTypeMask) {
    case 0040000:
      type = 'd';
      break;
    case 0120000:
      type = 'l';
      break;
    case 0020000:
      type = 'c';
      break;
    case 0060000:
      type = 'b';
      break;
    case 0010000:
      type = 'p';
      break;
    case 0140000:
      type = 's';
      break;
    default:
      break;
  }
  std::string text(1, type);
  const char* letters = "rwxrwxrwx";
  // Goes from the owner's read bit (8) down to the others' execute bit (0), so letters[8 - bit]
  // runs from left to right.
  for (int bit = 8; bit >= 0; --bit) {
    text.push_back((permissions & (1u << bit)) ? letters[8 - bit] : '-');
  }
  return text;
}

}  // namespace bvksftp
