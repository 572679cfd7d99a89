/* Blocking transfer: connect, upload a local file, download it again under another name,
   disconnect. Each call returns when its work is done.

     blocking_transfer LOCAL_FILE REMOTE_NAME COPY_FILE */
#include <bvkSFTP.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A BSTR from UTF-8 text (ASCII is enough here); free it with SysFreeString. */
static BSTR Text(const char* text) {
  OLECHAR wide[1024];
  size_t i, n = strlen(text);
  /* Keeps the copy inside wide: a text of 1500 bytes is cut to its first 1023. */
  if (n >= 1024) n = 1023;
  /* The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
     0x00E9, not 0xFFE9. */
  for (i = 0; i < n; ++i) wide[i] = (OLECHAR)(unsigned char)text[i];
  /* The length is passed explicitly, so wide needs no terminator. */
  return SysAllocStringLen(wide, (UINT)n);
}

/* The variant owns its string, so the caller must release it with VariantClear. */
static VARIANT TextArgument(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = Text(text);
  return v;
}

/* Returns 1 after printing the error and 0 on success, so main can use the result both to skip
   later steps and as its exit code. */
static int Failed(IbvkSFTPCom* sftp, HRESULT hr, const char* what) {
  SHORT error = 0;
  BSTR text = NULL;
  UINT i;
  if (SUCCEEDED(hr)) return 0;
  IbvkSFTPCom_get_LastError(sftp, &error);
  IbvkSFTPCom_get_ErrorText(sftp, error, &text);
  fprintf(stderr, "%s: error %d: ", what, error);
  /* If no text was delivered, text is still NULL; SysStringLen then gives 0 and SysFreeString does
     nothing. */
  for (i = 0; i < SysStringLen(text); ++i) fputc((char)text[i], stderr);
  fputc('\n', stderr);
  SysFreeString(text);
  return 1;
}

/* Taking the setter as a function pointer from the object's table lets one helper serve every text
   property. The string remains the caller's after the call, so it is freed here. */
static void Set(IbvkSFTPCom* sftp, HRESULT (*put)(IbvkSFTPCom*, BSTR), const char* text) {
  BSTR value = Text(text);
  put(sftp, value);
  SysFreeString(value);
}

int main(int argc, char** argv) {
  IClassFactory* factory = NULL;
  IbvkSFTPCom* sftp = NULL;
  VARIANT local, remote, copy;
  int failed;
  if (argc != 4) {
    fprintf(stderr, "usage: blocking_transfer LOCAL_FILE REMOTE_NAME COPY_FILE\n");
    return 2;
  }
  if (FAILED(DllGetClassObject(&CLSID_bvkSFTPCom, &IID_IClassFactory, (void**)&factory))) return 1;
  IClassFactory_CreateInstance(factory, NULL, &IID_IbvkSFTPCom, (void**)&sftp);
  IClassFactory_Release(factory);
  /* sftp started as NULL, so this also catches a failed CreateInstance, whose status is not looked
     at. */
  if (sftp == NULL) return 1;

  Set(sftp, sftp->lpVtbl->put_Hostname, getenv("BVKSFTP_HOST") ? getenv("BVKSFTP_HOST") : "");
  IbvkSFTPCom_put_Port(sftp, getenv("BVKSFTP_PORT") ? atol(getenv("BVKSFTP_PORT")) : 22);
  Set(sftp, sftp->lpVtbl->put_Login, getenv("BVKSFTP_USER") ? getenv("BVKSFTP_USER") : "");
  Set(sftp, sftp->lpVtbl->put_Password,
      getenv("BVKSFTP_PASSWORD") ? getenv("BVKSFTP_PASSWORD") : "");
  /* Must be set before Connect: the steps below rely on each call having finished, and GetFile
     reads what PutFile has just stored. */
  IbvkSFTPCom_put_Blocking(sftp, VARIANT_TRUE);

  /* Optional arguments left out: the Hostname and Port properties apply. */
  failed = Failed(sftp, IbvkSFTPCom_Connect(sftp, BvkMissingArgument(), BvkMissingArgument()),
                  "Connect");
  local = TextArgument(argv[1]);
  remote = TextArgument(argv[2]);
  copy = TextArgument(argv[3]);
  if (!failed) failed = Failed(sftp, IbvkSFTPCom_PutFile(sftp, local, remote), "PutFile");
  /* The local path comes first in both transfers, so here the destination precedes the source. */
  if (!failed) failed = Failed(sftp, IbvkSFTPCom_GetFile(sftp, copy, remote), "GetFile");
  if (!failed) printf("uploaded %s as %s and downloaded it to %s\n", argv[1], argv[2], argv[3]);
  /* Reached after a failed step too, since the variants are filled whatever Connect returned. */
  VariantClear(&local);
  VariantClear(&remote);
  VariantClear(&copy);
  IbvkSFTPCom_Disconnect(sftp);
  IbvkSFTPCom_Release(sftp);
  return failed;
}
