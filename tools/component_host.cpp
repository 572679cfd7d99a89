#include "tools/component_host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "bvk/loop.h"

namespace bvksftp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr HRESULT kComponentErrorFacility = BVK_HR(0x800A0000);
constexpr std::chrono::milliseconds kProgressInterval(200);

using ModuleEntry = HRESULT (*)(REFCLSID, REFIID, void**);
using RegisterEntry = HRESULT (*)();
constexpr OLECHAR kProgId[] = u"Brenvik.bvkSFTPCom";

std::string SizeText(int64_t bytes) {
  char text[32];
  if (bytes >= (int64_t(1) << 30)) {
    snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(int64_t(1) << 30));
  } else if (bytes >= (1 << 20)) {
    snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
  } else {
    snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  }
  return text;
}

}  // namespace

// The host's callback object. It lives as long as the host and is never deleted through its
// reference count; the component holds a reference while it is set as Notification.
class ToolNotify final : public IbvkSFTPNotify {
 public:
  ToolNotify(const IID& notifyIid, const Reporting& reporting)
      : notifyIid_(notifyIid), reporting_(reporting) {}

  // The operation the host waits for in non-blocking mode.
  void Begin(const char* what, bool connecting) {
    what_ = what;
    connecting_ = connecting;
    ended_ = false;
    outcome_ = {};
    lastProgress_ = {};
    progressShown_ = false;
  }
  bool ended() const { return ended_; }
  const Outcome& outcome() const { return outcome_; }
  void EndProgressLine() {
    if (progressShown_) fputc('\n', stderr);
    progressShown_ = false;
  }

  Delivered delivered;
  std::string expectedFingerprint;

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
    if (connecting_) End(code, BstrToUtf8(text));
    return S_OK;
  }
  HRESULT Disconnected(IbvkSFTPCom*) override {
    if (reporting_.verbose) Note("[event] Disconnected\n");
    // A running operation has had its Done first; a connection attempt its Connected.
    if (!ended_) End(-1, "Disconnected from server");
    return S_OK;
  }
  HRESULT StateChange(IbvkSFTPCom*, StatesEnum) override { return S_OK; }
  HRESULT HostFingerprint(IbvkSFTPCom*, BSTR fingerprint, VARIANT_BOOL* accept) override {
    delivered.fingerprint = BstrToUtf8(fingerprint);
    if (reporting_.verbose) Note("[event] HostFingerprint %s\n", Text(fingerprint).c_str());
    if (!expectedFingerprint.empty() && delivered.fingerprint != expectedFingerprint) {
      fprintf(stderr, "bvksftp: host key fingerprint %s is not the expected %s\n",
              delivered.fingerprint.c_str(), expectedFingerprint.c_str());
      *accept = VARIANT_FALSE;
    }
    return S_OK;
  }
  HRESULT Progress(IbvkSFTPCom*, LONG position, LONG total) override {
    ShowProgress(uint32_t(position), uint32_t(total));
    return S_OK;
  }
  HRESULT ListItems(IbvkSFTPCom*, BSTR info) override {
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
  HRESULT AttributesData(IbvkSFTPCom*, ISftpItems*) override { return S_OK; }
  HRESULT LoginChallenge(IbvkSFTPCom*, BSTR challenge, BSTR*) override {
    // The default answer (the Password property, line by line) is kept.
    if (reporting_.verbose) Note("[event] LoginChallenge %s\n", Text(challenge).c_str());
    return S_OK;
  }
  HRESULT LoopItem(IbvkSFTPCom*, BSTR*, BSTR*, DirItemTypes, VARIANT_BOOL*) override {
    return S_OK;
  }
  HRESULT LoopError(IbvkSFTPCom*, BSTR, BSTR, DirItemTypes, LONG*, BSTR) override { return S_OK; }
  HRESULT RemoteData(IbvkSFTPCom*, VARIANT) override { return S_OK; }

 private:
  static std::string Text(BSTR text) { return BstrToUtf8(text); }

  // One line of event report, on a line of its own after a progress line.
  template <typename... Values>
  void Note(const char* format, Values... values) {
    EndProgressLine();
    fprintf(stderr, format, values...);
  }
  static int64_t Join(LONG lo, LONG hi) {
    return int64_t((uint64_t(uint32_t(hi)) << 32) | uint32_t(lo));
  }

  void End(int code, std::string text) {
    EndProgressLine();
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

  // One line, rewritten in place, a few times a second and once at the end.
  void ShowProgress(int64_t position, int64_t total) {
    if (!reporting_.progress) return;
    const auto now = Clock::now();
    if (position < total && now - lastProgress_ < kProgressInterval) return;
    lastProgress_ = now;
    const int percent = total > 0 ? int(position * 100 / total) : 100;
    fprintf(stderr, "\r%s: %s of %s (%d%%)   ", what_, SizeText(position).c_str(),
            SizeText(total).c_str(), percent);
    progressShown_ = true;
  }

  const IID notifyIid_;
  const Reporting reporting_;
  ULONG references_ = 1;
  const char* what_ = "";
  bool connecting_ = false;
  bool ended_ = false;
  Outcome outcome_;
  Clock::time_point lastProgress_{};
  bool progressShown_ = false;
};

ComponentHost::ComponentHost() = default;

ComponentHost::~ComponentHost() {
  if (component_ != nullptr) {
    component_->putref_Notification(nullptr);
    component_->Release();
  }
  delete notify_;
  // The module stays loaded: the platform's loop may still hold its windows' procedures
  // until the process ends.
}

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
    CLSID registered{};
    if (FAILED(CLSIDFromProgID(kProgId, &registered))) {
      *error = "Brenvik.bvkSFTPCom is not registered in " + registryPath;
      return false;
    }
    CoCreateInstance(registered, nullptr, CLSCTX_INPROC_SERVER, *comIid, &object);
  }
  if (object == nullptr) {
    *error = "cannot create the component";
    return false;
  }
  component_ = static_cast<IbvkSFTPCom*>(object);
  notify_ = new ToolNotify(*notifyIid, reporting);
  if (FAILED(component_->putref_Notification(notify_))) {
    *error = "the component refuses the host's Notification object";
    return false;
  }
  return true;
}

void ComponentHost::ExpectFingerprint(const std::string& md5) {
  notify_->expectedFingerprint = md5;
}

Delivered& ComponentHost::delivered() { return notify_->delivered; }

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
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    Bstr description;
    if (info->GetDescription(description.Out()) == S_OK) outcome.text = description.Utf8();
    info->Release();
  }
  if (outcome.text.empty()) {
    Bstr text;
    if (component_->get_ErrorText(SHORT(outcome.code), text.Out()) == S_OK) {
      outcome.text = text.Utf8();
    }
  }
  return outcome;
}

Outcome ComponentHost::Run(const char* what, bool connecting,
                           const std::function<HRESULT()>& call) {
  notify_->Begin(what, connecting);
  VARIANT_BOOL blocking = VARIANT_TRUE;
  component_->get_Blocking(&blocking);
  const HRESULT hr = call();
  if (FAILED(hr)) {
    notify_->EndProgressLine();
    return Failure(hr);
  }
  if (blocking != VARIANT_FALSE) {
    notify_->EndProgressLine();
    return {};
  }
  // Non-blocking: the host's own message loop runs until the operation reports its end. The
  // component's inactivity timer bounds a silent server.
  MSG message;
  while (!notify_->ended()) {
    if (!BvkGetMessage(&message, nullptr, 0, 0)) break;
    BvkDispatchMessage(&message);
  }
  notify_->EndProgressLine();
  if (!notify_->ended()) return {-1, "the message loop ended before the operation"};
  return notify_->outcome();
}

std::string DateText(DATE date) {
  if (date == 0) return "-";
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(date, &time)) return "-";
  char text[40];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
           time.wHour, time.wMinute, time.wSecond);
  return text;
}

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
  for (int bit = 8; bit >= 0; --bit) {
    text.push_back((permissions & (1u << bit)) ? letters[8 - bit] : '-');
  }
  return text;
}

}  // namespace bvksftp
