// What holds whichever server runs: the external sftp-server binary instead of internal-sftp,
// file names that are not valid UTF-8, and a method called while a transfer runs.
#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

TEST(ExternalSftpServer, TransfersListingsAndAttributes) {
  SftpSession s(SharedSshd(true));
  ASSERT_TRUE(s.connected());
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    s.SetBlocking(blocking);
    // The order matters. The largest size comes last because the attributes read after the loop
    // expect 100000 bytes. The second mode then starts by uploading an empty file over those
    // 100000 bytes, which must leave nothing of the old contents.
    for (size_t size : {size_t{0}, size_t{32733}, size_t{100000}}) {
      std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
      std::string local = LocalDir().Path("external.bin");
      std::string back = LocalDir().Path("external-back.bin");
      std::string remote = s.sshd().RootPath("external.bin");
      WriteLocal(local, bytes);
      auto l = Path(local), b = Path(back), r = Path(remote);
      ASSERT_EQ(s.Run([&] { return s->PutFile(**l, **r); }), 0) << s.ErrorText();
      ASSERT_EQ(s.Run([&] { return s->GetFile(**b, **r); }), 0) << s.ErrorText();
      // The server runs on this machine, so the upload is read straight from its disk. An error
      // that upload and download both make, cancelling out in the copy, would still be seen.
      EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
      EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
    }
    auto root = Path(s.sshd().root());
    ASSERT_EQ(s.Run([&] { return s->ListNames(**root); }), 0);
    // The line end is part of the search, so a longer name that merely begins with external.bin
    // does not match.
    EXPECT_NE(s.ListItem().find("external.bin\r\n"), std::string::npos);
    auto file = Path(s.sshd().RootPath("external.bin"));
    ASSERT_EQ(s.Run([&] { return s->GetAttributes(**file, VARIANT_TRUE); }), 0);
    EXPECT_EQ(s.Last(DISPID_EVENT_Attributes).numbers.at(0), 100000);
    auto missing = Path(s.sshd().RootPath("missing"));
    EXPECT_EQ(s.Run([&] { return s->RemoveDir(**missing); }), 30018);
    // Status 2 is the protocol's "no such file"; 30018 is the component's own code for a refusal
    // by the server.
    EXPECT_EQ(s.ServerErrorCode(), 2);
  }
}

TEST(ServerNames, NamesThatAreNotUtf8SurviveListingAndDownload) {
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  // In UTF-8 the byte e9 opens a three-byte sequence, which the hyphen cannot continue, and ff
  // does not occur at all.
  const std::string latin1 = "caf\xe9-\xff.bin";  // Latin-1 bytes, invalid as UTF-8
  std::string dir = s.sshd().MakeRootDir("latin1");
  s.sshd().WriteRootFile("latin1/" + latin1, "latin-1 named");
  auto path = Path(dir);
  ASSERT_EQ(s.Run([&] { return s->ListNames(**path); }), 0);
  // Take the name as the host sees it and hand it back as a path.
  BSTR listing = nullptr;
  s->get_ListItem(&listing);
  // Copied into a string before the BSTR is freed, since a view would point into released memory.
  std::u16string text(BstrView(listing));
  SysFreeString(listing);
  std::u16string name;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u"\r\n", start);
    std::u16string line = text.substr(start, end - start);
    // The name is recognised by its ASCII beginning, so the search assumes nothing about the
    // characters the other two bytes were turned into.
    if (line.rfind(u"caf", 0) == 0) name = line;
    start = end + 2;
  }
  ASSERT_FALSE(name.empty());
  // Converting back must give the original bytes; a replacement character in the listing would
  // have lost them.
  EXPECT_EQ(WideToAnsi(name), latin1);
  Text remote(AnsiToWide(dir + "/") + name);
  std::string local = LocalDir().Path("latin1-copy.bin");
  auto l = Path(local);
  ASSERT_EQ(s.Run([&] { return s->GetFile(**l, *remote); }), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(local), "latin-1 named");
  // And the other way: an upload to such a name creates exactly those bytes.
  Text upload(AnsiToWide(dir + "/up-") + name);
  ASSERT_EQ(s.Run([&] { return s->PutFile(**l, *upload); }), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(dir + "/up-" + latin1), "latin-1 named");
}

TEST(BusyGate, MethodsDuringATransferAreRefusedWithoutDisturbingIt) {
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  std::string bytes = RandomBytes(200000, 31);
  std::string remote = s.sshd().WriteRootFile("busy.bin", bytes);
  std::vector<int> refused;
  // The earlier handler is kept and called first, so that whatever relied on it still sees the
  // events of the transfer.
  auto previous = s.sink.onEvent;
  s.sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    // The calls are made once per transfer, at its first Progress. A filled list blocks later ones
    // until the loop below clears it.
    if (id != DISPID_EVENT_Progress || !refused.empty()) return;
    auto path = Path(remote);
    refused.push_back(SftpSession::CodeOf(s->DeleteFile(**path)));
    refused.push_back(SftpSession::CodeOf(s->ListNames(**path)));
    // A property has a refusal code of its own, 30035, while the two methods before it give 30007.
    refused.push_back(SftpSession::CodeOf(s->put_BufferSize(8192)));
    refused.push_back(SftpSession::CodeOf(s->RemoteClose()));  // nothing open: success
  };
  for (bool blocking : {true, false}) {
    refused.clear();
    s.SetBlocking(blocking);
    std::string local = LocalDir().Path("busy.bin");
    auto l = Path(local), r = Path(remote);
    ASSERT_EQ(s.Run([&] { return s->GetFile(**l, **r); }), 0) << s.ErrorText();
    // The order is that of the calls in the handler. An empty list fails here too, so a transfer
    // without Progress cannot pass unnoticed.
    EXPECT_EQ(refused, (std::vector<int>{30007, 30007, 30035, 0}));
    EXPECT_EQ(Sha256(ReadLocal(local)), Sha256(bytes));
    // The refused DeleteFile must not have reached the server, neither at once nor after the
    // transfer; the second round also needs this file for its download.
    EXPECT_TRUE(LocalExists(remote));
  }
}

}  // namespace
}  // namespace bvk::test
