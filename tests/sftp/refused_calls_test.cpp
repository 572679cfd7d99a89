// A method refused by the gate (30007 while another runs) changes nothing of the operation that
// runs: every method form is called in the middle of a non-blocking upload and of a download,
// and the running transfer still ends with Done(0) and the whole file, with the state, the
// local and remote paths and the progress it had.
#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

// Starts a 1,000,000-byte non-blocking transfer, calls each entry of a table of methods against
// it, and then lets it finish. An entry pairs a name for the failure trace with a lambda that
// gives methods of different signatures one common form, so a single loop can drive them. The
// calls name other paths than the transfer does, so a refused call that stored its arguments would
// show in the path properties. The test itself pumps messages only after the loop, and then checks
// the single Done, the copied bytes and the last progress.
struct Refused {
  const char* name;
  std::function<HRESULT(IbvkSFTPCom*, const VARIANT& local, const VARIANT& remote)> call;
};

// A lambda leaves its local path unnamed when the method takes none. The order of the entries
// carries no meaning, as each call has to leave the component as it found it.
const Refused kForms[] = {
    {"GetFile",
     [](IbvkSFTPCom* c, const VARIANT& l, const VARIANT& r) { return c->GetFile(l, r); }},
    {"GetFileAt", [](IbvkSFTPCom* c, const VARIANT& l,
                     const VARIANT& r) { return c->GetFileAt(l, r, 0, 0, 4); }},
    {"GetData", [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->GetData(r); }},
    {"GetDataAt",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->GetDataAt(r, 0, 0, 4); }},
    {"PutFile",
     [](IbvkSFTPCom* c, const VARIANT& l, const VARIANT& r) { return c->PutFile(l, r); }},
    {"AppendFile",
     [](IbvkSFTPCom* c, const VARIANT& l, const VARIANT& r) { return c->AppendFile(l, r); }},
    {"PutFileAt",
     [](IbvkSFTPCom* c, const VARIANT& l, const VARIANT& r) { return c->PutFileAt(l, r, 0, 0); }},
    {"PutData",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) {
       // The Text is a named local, so the string handed over by Bstr() lives until the call has
       // returned.
       Text data(u"refused");
       return c->PutData(data.Bstr(), r);
     }},
    {"AppendData",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) {
       Text data(u"refused");
       return c->AppendData(data.Bstr(), r);
     }},
    {"PutDataAt",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) {
       Text data(u"refused");
       return c->PutDataAt(data.Bstr(), r, 0, 0);
     }},
    {"ListDir", [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->ListDir(r); }},
    {"ListNames", [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->ListNames(r); }},
    {"ListAttributes",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->ListAttributes(r); }},
    {"GetAttributes", [](IbvkSFTPCom* c, const VARIANT&,
                         const VARIANT& r) { return c->GetAttributes(r, VARIANT_FALSE); }},
    {"SetAttributes",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) {
       // One attribute is given because a call with nothing to set is a case of its own: it ends
       // with Done(0) and sends no request.
       return c->SetAttributes(r, Missing(), Missing(), Missing(), Long(0600), Missing(),
                               Missing());
     }},
    {"MakeDir", [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->MakeDir(r); }},
    {"RemoveDir", [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->RemoveDir(r); }},
    {"DeleteFile",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->DeleteFile(r); }},
    {"RealPath", [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) { return c->RealPath(r); }},
    {"Rename",
     [](IbvkSFTPCom* c, const VARIANT&, const VARIANT& r) {
       Text target(u"/elsewhere");
       return c->Rename(target.Bstr(), r);
     }},
    {"RemoteOpen", [](IbvkSFTPCom* c, const VARIANT&,
                      const VARIANT& r) { return c->RemoteOpen(r.bstrVal, PermRead); }},
};

// The parameter is true for an upload and false for a download.
class RefusedCalls : public ::testing::TestWithParam<bool> {};

TEST_P(RefusedCalls, LeaveTheRunningTransferAlone) {
  const bool upload = GetParam();
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  const std::string tag = upload ? "refused-up" : "refused-down";
  // The size keeps the transfer going for many requests: in WRITEs of 32768 bytes it takes 31, of
  // which the last carries 16960. The two directions use different seeds and so different
  // contents.
  const std::string bytes = RandomBytes(1000000, upload ? 31 : 32);
  const std::string local = LocalDir().Path(tag + ".bin");
  const std::string remote = s.sshd().RootPath(tag + ".bin");
  if (upload) {
    WriteLocal(local, bytes);
    // The destination is removed first in both directions, so a file left by an earlier run cannot
    // satisfy the comparison at the end.
    unlink(remote.c_str());
  } else {
    s.sshd().WriteRootFile(tag + ".bin", bytes);
    unlink(local.c_str());
  }
  s.SetBlocking(false);
  auto l = Path(local), r = Path(remote);
  // Without blocking, S_OK means only that the transfer has started; its result comes later with
  // Done.
  ASSERT_EQ(upload ? s->PutFile(**l, **r) : s->GetFile(**l, **r), S_OK);
  const StatesEnum running = s.com.State();
  // The refusals prove something only while a transfer runs, so the test stops here if none does.
  ASSERT_EQ(running, upload ? Sending : Receiving);
  // The paths are kept as the component reports them, so the loop tests for a change and not for a
  // particular spelling.
  const std::string localPath = s.com.Get(&IbvkSFTPCom::get_LocalPath);
  const std::string remotePath = s.com.Get(&IbvkSFTPCom::get_RemotePath);

  // Nothing in this test creates either other.bin, so finding one at the end would mean that a
  // refused call had acted.
  auto otherLocal = Path(LocalDir().Path("other.bin"));
  auto otherRemote = Path(s.sshd().RootPath("other.bin"));
  for (const Refused& form : kForms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(SftpSession::CodeOf(form.call(s.operator->(), **otherLocal, **otherRemote)), 30007);
    EXPECT_EQ(s.com.State(), running);
    EXPECT_EQ(s.com.Get(&IbvkSFTPCom::get_LocalPath), localPath);
    EXPECT_EQ(s.com.Get(&IbvkSFTPCom::get_RemotePath), remotePath);
  }
  // Checks two things: no refused call fired a Done of its own, and the transfer had not ended
  // during the loop, so every call met it running.
  EXPECT_EQ(s.Count(DISPID_EVENT_Done), 0u);

  ASSERT_TRUE(PumpUntil([&] { return s.Count(DISPID_EVENT_Done) > 0; }, kPumpLimit));
  EXPECT_EQ(s.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(s.Last(DISPID_EVENT_Done).numbers.at(0), 0) << s.ErrorText();
  // The server's root is a folder on this machine, so the uploaded file can be read with ReadLocal
  // like a local one.
  EXPECT_EQ(upload ? ReadLocal(remote) : ReadLocal(local), bytes);
  // The progress reached the whole file.
  ASSERT_GT(s.Count(DISPID_EVENT_Progress), 0u);
  EXPECT_EQ(s.Last(DISPID_EVENT_Progress).numbers.at(0), 1000000);
  EXPECT_FALSE(LocalExists(LocalDir().Path("other.bin")));
  EXPECT_FALSE(LocalExists(s.sshd().RootPath("other.bin")));
}

INSTANTIATE_TEST_SUITE_P(Transfers, RefusedCalls, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Upload" : "Download"; });

}  // namespace
}  // namespace bvk::test
