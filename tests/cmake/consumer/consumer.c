/* A C host built against the installed package: creates the component through the module's
   class factory, sets and reads a property through the C call macros, finds Connect by name and
   calls it late-bound, and reports the refused connection with the component's error number
   and text. */
#include <bvk/socket.h> /* BVK_WSAE* numbers */
#include <bvkSFTP.h>
#include <stdio.h>
#include <stdlib.h>

static void Print(const char* label, BSTR text) {
  UINT i;
  printf("%s", label);
  for (i = 0; i < SysStringLen(text); ++i) putchar((char)text[i]);
  putchar('\n');
}

int main(int argc, char** argv) {
  const LONG port = argc > 1 ? atol(argv[1]) : 1;
  static const OLECHAR kHost[] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0};
  static const OLECHAR kConnect[] = {'C', 'o', 'n', 'n', 'e', 'c', 't', 0};
  static const OLECHAR kUser[] = {'u', 's', 'e', 'r', 0};
  IClassFactory* factory = NULL;
  IbvkSFTPCom* sftp = NULL;
  BSTR host, back = NULL, text = NULL;
  LPOLESTR name = (LPOLESTR)kConnect;
  DISPID id = 0;
  DISPPARAMS none = {NULL, NULL, 0, 0};
  EXCEPINFO exception;
  HRESULT hr;
  SHORT error = 0;

  if (DllGetClassObject(&CLSID_bvkSFTPCom, &IID_IClassFactory, (void**)&factory) != S_OK) return 1;
  hr = IClassFactory_CreateInstance(factory, NULL, &IID_IbvkSFTPCom, (void**)&sftp);
  IClassFactory_Release(factory);
  if (hr != S_OK) return 1;

  host = SysAllocString(kHost);
  IbvkSFTPCom_put_Hostname(sftp, host);
  SysFreeString(host);
  IbvkSFTPCom_get_Hostname(sftp, &back);
  Print("Hostname ", back);
  SysFreeString(back);
  IbvkSFTPCom_put_Port(sftp, port);
  IbvkSFTPCom_put_Blocking(sftp, VARIANT_TRUE); /* Connect returns when it is done */
  host = SysAllocString(kUser);
  IbvkSFTPCom_put_Login(sftp, host);
  IbvkSFTPCom_put_Password(sftp, host);
  SysFreeString(host);

  IbvkSFTPCom_GetIDsOfNames(sftp, &IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  printf("Connect is DISPID %d\n", (int)id);
  hr = IbvkSFTPCom_Invoke(sftp, id, &IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, NULL,
                          &exception, NULL);
  IbvkSFTPCom_get_LastError(sftp, &error);
  IbvkSFTPCom_get_ErrorText(sftp, error, &text);
  printf("Connect: %s, error %d: ", SUCCEEDED(hr) ? "succeeded" : "failed", error);
  Print("", text);
  SysFreeString(text);
  if (hr == DISP_E_EXCEPTION) {
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  IbvkSFTPCom_Release(sftp);
  return hr == DISP_E_EXCEPTION && error == BVK_WSAECONNREFUSED ? 0 : 1;
}
