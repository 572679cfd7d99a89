/* Error handling: every member returns an HRESULT; a failure carries the component's error
   number (LastError, also in the status: BVK_ERROR_STATUS), its text (ErrorText, and the
   thread's error information) and, for a refusal of the server, the server's own code and
   message. Asks for a file that does not exist and reports what it learns.

     error_handling REMOTE_FILE */
#include <bvkSFTP.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static BSTR Text(const char* text) {
  OLECHAR wide[1024];
  size_t i, n = strlen(text);
  if (n >= 1024) n = 1023;
  for (i = 0; i < n; ++i) wide[i] = (OLECHAR)(unsigned char)text[i];
  return SysAllocStringLen(wide, (UINT)n);
}

static void Print(const char* label, BSTR text) {
  UINT i;
  printf("%s", label);
  for (i = 0; i < SysStringLen(text); ++i) putchar((char)text[i]);
  putchar('\n');
}

int main(int argc, char** argv) {
  IClassFactory* factory = NULL;
  IbvkSFTPCom* sftp = NULL;
  IErrorInfo* info = NULL;
  BSTR value;
  VARIANT remote;
  HRESULT hr;
  SHORT error = 0, serverCode = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: error_handling REMOTE_FILE\n");
    return 2;
  }
  if (FAILED(DllGetClassObject(&CLSID_bvkSFTPCom, &IID_IClassFactory, (void**)&factory))) return 1;
  IClassFactory_CreateInstance(factory, NULL, &IID_IbvkSFTPCom, (void**)&sftp);
  IClassFactory_Release(factory);
  if (sftp == NULL) return 1;
  value = Text(getenv("BVKSFTP_HOST") ? getenv("BVKSFTP_HOST") : "");
  IbvkSFTPCom_put_Hostname(sftp, value);
  SysFreeString(value);
  IbvkSFTPCom_put_Port(sftp, getenv("BVKSFTP_PORT") ? atol(getenv("BVKSFTP_PORT")) : 22);
  value = Text(getenv("BVKSFTP_USER") ? getenv("BVKSFTP_USER") : "");
  IbvkSFTPCom_put_Login(sftp, value);
  SysFreeString(value);
  value = Text(getenv("BVKSFTP_PASSWORD") ? getenv("BVKSFTP_PASSWORD") : "");
  IbvkSFTPCom_put_Password(sftp, value);
  SysFreeString(value);
  IbvkSFTPCom_put_Blocking(sftp, VARIANT_TRUE);

  /* A method called before Connect fails at once with bvkErrNotConnected. */
  hr = IbvkSFTPCom_MakeDir(sftp, BvkMissingArgument());
  printf("MakeDir before Connect: %s\n",
         hr == BVK_ERROR_STATUS(bvkErrNotConnected) ? "not connected" : "unexpected");

  hr = IbvkSFTPCom_Connect(sftp, BvkMissingArgument(), BvkMissingArgument());
  if (FAILED(hr)) {
    IbvkSFTPCom_get_LastError(sftp, &error);
    printf("Connect failed with %d\n", error);
    IbvkSFTPCom_Release(sftp);
    return 1;
  }
  VariantInit(&remote);
  remote.vt = VT_BSTR;
  remote.bstrVal = Text(argv[1]);
  hr = IbvkSFTPCom_DeleteFile(sftp, remote);
  VariantClear(&remote);
  if (FAILED(hr)) {
    IbvkSFTPCom_get_LastError(sftp, &error);
    printf("DeleteFile failed: error %d (status 0x%08X)\n", error, (unsigned)hr);
    IbvkSFTPCom_get_ErrorText(sftp, error, &value);
    Print("text: ", value);
    SysFreeString(value);
    if (error == bvkErrServerError) {
      IbvkSFTPCom_get_ServerErrorCode(sftp, &serverCode);
      IbvkSFTPCom_get_ServerErrorText(sftp, &value);
      printf("server status %d: ", serverCode);
      Print("", value);
      SysFreeString(value);
    }
    /* The same text as error information, for hosts that read it generically. */
    if (GetErrorInfo(0, &info) == S_OK && info != NULL) {
      IErrorInfo_GetDescription(info, &value);
      Print("error information: ", value);
      SysFreeString(value);
      IErrorInfo_Release(info);
    }
  }
  IbvkSFTPCom_Disconnect(sftp);
  IbvkSFTPCom_Release(sftp);
  return error == bvkErrServerError ? 0 : 1;
}
