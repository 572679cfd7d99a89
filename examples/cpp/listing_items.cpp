// Listing with item objects: ListAttributes hands each batch of entries to the AttributesData
// event as an ISftpItems collection of ISftpItem objects. Here the host's own IbvkSFTPNotify
// object receives the events early-bound (set through the Notification property); blocking mode
// keeps the program straight.
//
//   listing_items [REMOTE_FOLDER]
#include <bvkSFTP.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Keeps the low byte of each UTF-16 unit, so 0x0041 becomes 'A'. A null BSTR has length 0 and
// gives an empty string.
std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
  return out;
}

// Widens byte by byte, with no character set conversion. Null, as getenv returns for an unset
// variable, gives an empty string. The caller owns the result and frees it with SysFreeString, or
// with VariantClear once it sits in a VARIANT.
BSTR Wide(const char* text) {
  std::u16string wide;
  for (; text != nullptr && *text != 0; ++text) wide += static_cast<char16_t>(*text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Answers every notification; only AttributesData does something.
class Notify final : public IbvkSFTPNotify {
 public:
  // Running total over all batches; main prints it after ListAttributes has returned.
  int items = 0;

  HRESULT AttributesData(IbvkSFTPCom*, ISftpItems* batch) override {
    SHORT count = 0;
    batch->get_Count(&count);
    for (SHORT i = 0; i < count; ++i) {
      ISftpItem* item = nullptr;
      // A failed fetch skips the entry, which is then neither printed nor counted.
      if (FAILED(batch->get_Item(i, &item))) continue;
      BSTR name = nullptr;
      LONG low = 0, high = 0;
      item->get_Name(&name);
      item->get_SizeLo(&low);
      item->get_SizeHi(&high);
      // Both halves arrive as signed LONG. Going through uint32_t stops a negative low half from
      // spreading its sign into the upper 32 bits: high 1 and low -2147483648 give 0x180000000,
      // which is 6442450944.
      const uint64_t size = (uint64_t(uint32_t(high)) << 32) | uint32_t(low);
      std::printf("%-30s %12llu\n", Narrow(name).c_str(), static_cast<unsigned long long>(size));
      // get_Name handed over a string that this method must free, once printf is done with the
      // copy made by Narrow.
      SysFreeString(name);
      item->Release();  // Item added a reference for us
      ++items;
    }
    return S_OK;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // IID_IDispatch gets the same pointer as the notification interface. No AddRef call is needed
    // before returning, because the counts of this object are constants.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IbvkSFTPNotify) {
      *object = static_cast<IbvkSFTPNotify*>(this);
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
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The remaining events ignore their arguments and write nothing through their pointer
  // parameters, so flags and strings passed by address keep the values the component gave them.
  HRESULT Connected(IbvkSFTPCom*, SHORT, BSTR) override { return S_OK; }
  HRESULT Disconnected(IbvkSFTPCom*) override { return S_OK; }
  HRESULT StateChange(IbvkSFTPCom*, StatesEnum) override { return S_OK; }
  HRESULT HostFingerprint(IbvkSFTPCom*, BSTR, VARIANT_BOOL*) override { return S_OK; }
  HRESULT Progress(IbvkSFTPCom*, LONG, LONG) override { return S_OK; }
  HRESULT ListItems(IbvkSFTPCom*, BSTR) override { return S_OK; }
  HRESULT Done(IbvkSFTPCom*, SHORT, BSTR) override { return S_OK; }
  HRESULT Attributes(IbvkSFTPCom*, LONG, LONG, LONG, LONG, DATE, DATE) override { return S_OK; }
  HRESULT CryptoInformation(IbvkSFTPCom*, BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL*) override {
    return S_OK;
  }
  HRESULT Progress64(IbvkSFTPCom*, LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT Attributes64(IbvkSFTPCom*, LONG, LONG, LONG, LONG, LONG, DATE, DATE) override {
    return S_OK;
  }
  HRESULT LoginChallenge(IbvkSFTPCom*, BSTR, BSTR*) override { return S_OK; }
  HRESULT LoopItem(IbvkSFTPCom*, BSTR*, BSTR*, DirItemTypes, VARIANT_BOOL*) override {
    return S_OK;
  }
  HRESULT LoopError(IbvkSFTPCom*, BSTR, BSTR, DirItemTypes, LONG*, BSTR) override { return S_OK; }
  HRESULT RemoteData(IbvkSFTPCom*, VARIANT) override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_bvkSFTPCom, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)))) {
    return 1;
  }
  IbvkSFTPCom* sftp = nullptr;
  factory->CreateInstance(nullptr, IID_IbvkSFTPCom, reinterpret_cast<void**>(&sftp));
  factory->Release();
  // Covers a failed CreateInstance too, since sftp started as null and its result is not looked
  // at.
  if (sftp == nullptr) return 1;

  Notify notify;
  sftp->putref_Notification(&notify);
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
  // With blocking on, ListAttributes returns after the listing has ended, so notify.items is
  // complete when it is printed.
  sftp->put_Blocking(VARIANT_TRUE);

  int status = 1;
  if (SUCCEEDED(sftp->Connect(BvkMissingArgument(), BvkMissingArgument()))) {
    VARIANT folder;
    VariantInit(&folder);
    folder.vt = VT_BSTR;
    folder.bstrVal = Wide(argc > 1 ? argv[1] : ".");
    if (SUCCEEDED(sftp->ListAttributes(folder))) {
      std::printf("%d entries\n", notify.items);
      status = 0;
    }
    // Frees the folder string as well, because vt says VT_BSTR; a separate SysFreeString would
    // free it twice.
    VariantClear(&folder);
    sftp->Disconnect();
  }
  // Detaches notify before the component is released and before notify leaves the stack.
  sftp->putref_Notification(nullptr);
  sftp->Release();
  return status;
}
