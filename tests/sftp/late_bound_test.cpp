// The SFTP methods as a late-bound host calls them: by name through Invoke, with paths given
// directly, by reference through a variant, or left out, and RemoteRead's data as the call's
// result.
#include "tests/sftp/sftp_session.h"
#include "tests/support/host_dispatch.h"

namespace bvk::test {
namespace {

using host::I4;
using host::LateBound;
using host::Outcome;
using host::Str;

TEST(LateBoundSftp, MethodsByNameWithPathsInEveryForm) {
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  LateBound host(s.com.get());
  std::string remote = s.sshd().RootPath("late-bound.txt");

  Outcome put = host.Call(u"PutData", {Str(u"late bound"), Str(AnsiToWide(remote))});
  ASSERT_EQ(put.hr, S_OK);
  EXPECT_EQ(ReadLocal(remote), "late bound");

  // A path held in the host's own variable, passed by reference.
  VARIANT variable = Str(AnsiToWide(remote));
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &variable;
  ASSERT_EQ(host.Call(u"GetData", {byRef}).hr, S_OK);
  Outcome listItem = host.Get(u"ListItem");
  ASSERT_EQ(listItem.result.vt, VT_BSTR);
  EXPECT_EQ(WideToAnsi(listItem.result.bstrVal), "late bound");
  VariantClear(&variable);

  // Left out: the current remote path from the call before.
  std::string local = LocalDir().Path("late-bound.txt");
  ASSERT_EQ(host.Call(u"GetFile", {Str(AnsiToWide(local))}).hr, S_OK);
  EXPECT_EQ(ReadLocal(local), "late bound");

  ASSERT_EQ(host.Call(u"RemoteOpen", {Str(AnsiToWide(remote)), I4(PermRead)}).hr, S_OK);
  Outcome read = host.Call(u"RemoteRead", {I4(5), I4(0), I4(5), I4(8209)});
  ASSERT_EQ(read.hr, S_OK);
  ASSERT_EQ(read.result.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(std::string(static_cast<const char*>(read.result.parray->pvData),
                        read.result.parray->rgsabound[0].cElements),
            "bound");
  EXPECT_EQ(host.Call(u"RemoteClose").hr, S_OK);

  // A failure travels as the exception form with the server's text.
  Outcome refused = host.Call(u"DeleteFile", {Str(AnsiToWide(s.sshd().RootPath("absent")))});
  EXPECT_EQ(refused.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(WideToAnsi(refused.exception.bstrDescription),
            "Server returned an error: No such file or folder");
}

}  // namespace
}  // namespace bvk::test
