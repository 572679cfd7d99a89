// A C++ host built against the installed package: creates the component through the module's
// class factory, sets and reads a property early-bound, finds a method by name and reports a
// refused connection with the component's error number and text.
#include <bvkSFTP.h>

#include <cstdio>
#include <string>

static std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
  return out;
}

int main(int argc, char** argv) {
  const LONG port = argc > 1 ? std::stol(argv[1]) : 1;
  IClassFactory* factory = nullptr;
  if (DllGetClassObject(CLSID_bvkSFTPCom, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
      S_OK) {
    return 1;
  }
  IbvkSFTPCom* sftp = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IbvkSFTPCom, reinterpret_cast<void**>(&sftp));
  factory->Release();
  if (hr != S_OK) return 1;

  BSTR host = SysAllocString(u"127.0.0.1");
  sftp->put_Hostname(host);
  SysFreeString(host);
  BSTR back = nullptr;
  sftp->get_Hostname(&back);
  std::printf("Hostname %s\n", Narrow(back).c_str());
  SysFreeString(back);

  LPOLESTR name = const_cast<LPOLESTR>(u"Connect");
  DISPID id = 0;
  sftp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  std::printf("Connect is DISPID %d\n", static_cast<int>(id));

  sftp->put_Port(port);
  sftp->put_Blocking(VARIANT_TRUE);  // Connect returns when it is done
  BSTR user = SysAllocString(u"user");
  sftp->put_Login(user);
  sftp->put_Password(user);
  SysFreeString(user);
  hr = sftp->Connect(BvkMissingArgument(), BvkMissingArgument());
  SHORT error = 0;
  sftp->get_LastError(&error);
  BSTR text = nullptr;
  sftp->get_ErrorText(error, &text);
  std::printf("Connect: %s, error %d: %s\n", SUCCEEDED(hr) ? "succeeded" : "failed", error,
              Narrow(text).c_str());
  SysFreeString(text);
  sftp->Release();
  return FAILED(hr) && error == 10061 ? 0 : 1;
}
