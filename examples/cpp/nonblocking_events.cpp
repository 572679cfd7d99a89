// Non-blocking work: methods return at once, their ends arrive as events on a sink attached to
// the component's connection point, and this program's own message loop (bvk/loop.h) drives
// everything. Connects, lists a remote folder line by line, disconnects.
//
//   nonblocking_events [REMOTE_FOLDER]
#include <bvk/loop.h>
#include <bvkSFTP.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
  return out;
}

BSTR Wide(const char* text) {
  std::u16string wide;
  for (; text != nullptr && *text != 0; ++text) wide += static_cast<char16_t>(*text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// The events arrive late-bound: DISPID and arguments, the last argument first.
class EventSink final : public IDispatch {
 public:
  bool connected = false;
  bool done = false;
  int error = 0;
  int lines = 0;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IbvkSFTPComEvents) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // lives on main's stack, longer than the component
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    switch (id) {
      case DISPID_EVENT_Connected:  // ErrorCode, ErrorText
        connected = true;
        error = params->rgvarg[1].iVal;
        std::printf("Connected: %d %s\n", error, Narrow(params->rgvarg[0].bstrVal).c_str());
        break;
      case DISPID_EVENT_ListItems:  // FileInfo: one line of the listing
        ++lines;
        std::printf("  %s\n", Narrow(params->rgvarg[0].bstrVal).c_str());
        break;
      case DISPID_EVENT_Done:  // ErrorCode, ErrorText
        done = true;
        error = params->rgvarg[1].iVal;
        std::printf("Done: %d %s\n", error, Narrow(params->rgvarg[0].bstrVal).c_str());
        break;
      default:
        break;
    }
    return S_OK;
  }
};

// Pumps this thread's messages until `finished` or 30 seconds pass.
bool RunUntil(const bool& finished) {
  for (int waited = 0; !finished && waited < 300; ++waited) {
    BvkWaitMessage(100);
    MSG message;
    while (BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) BvkDispatchMessage(&message);
  }
  return finished;
}

}  // namespace

int main(int argc, char** argv) {
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_bvkSFTPCom, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)))) {
    return 1;
  }
  IbvkSFTPCom2* sftp = nullptr;
  factory->CreateInstance(nullptr, IID_IbvkSFTPCom2, reinterpret_cast<void**>(&sftp));
  factory->Release();
  if (sftp == nullptr) return 1;

  EventSink sink;
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  sftp->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  container->FindConnectionPoint(DIID__IbvkSFTPComEvents, &point);
  point->Advise(&sink, &cookie);
  container->Release();

  BSTR text = Wide(std::getenv("BVKSFTP_HOST"));
  sftp->put_Hostname(text);
  SysFreeString(text);
  sftp->put_Port(std::getenv("BVKSFTP_PORT") ? std::atol(std::getenv("BVKSFTP_PORT")) : 22);
  text = Wide(std::getenv("BVKSFTP_USER"));
  sftp->put_Login(text);
  SysFreeString(text);
  text = Wide(std::getenv("BVKSFTP_PASSWORD"));
  sftp->put_Password(text);
  SysFreeString(text);
  sftp->put_Blocking(VARIANT_FALSE);  // the default, said once for the reader

  int status = 1;
  sftp->Connect(BvkMissingArgument(), BvkMissingArgument());  // returns at once
  if (RunUntil(sink.connected) && sink.error == 0) {
    VARIANT folder;
    VariantInit(&folder);
    folder.vt = VT_BSTR;
    folder.bstrVal = Wide(argc > 1 ? argv[1] : ".");
    sftp->ListDir(folder);
    VariantClear(&folder);
    if (RunUntil(sink.done) && sink.error == 0) {
      std::printf("%d lines\n", sink.lines);
      status = 0;
    }
    sftp->Disconnect();
  }
  point->Unadvise(cookie);
  point->Release();
  sftp->Release();
  return status;
}
