// Text-mode transfers are byte exact end to end: a local file of CR LF lines goes up as LF
// lines and comes back as the same bytes, at every size around the block boundaries, in every
// buffer size, blocking and non-blocking; and a CR LF that the server holds and that a READ
// boundary splits comes down as one CR LF, not CR CR LF.
#include <map>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

struct TextMode {
  const char* name;
  bool blocking;
  LONG bufferSize;
  size_t uploadBlock;  // how many local bytes one WRITE takes
  size_t readLength;   // how many remote bytes one READ asks for
};
using ::bvk::test::PrintTo;

// The channel is opened with the default buffers; BufferSize set afterwards caps the blocks.
const TextMode kTextModes[] = {
    {"Blocking", true, 0, 32768, 32732},          {"NonBlocking", false, 0, 32768, 32732},
    {"Blocking8K", true, 8192, 8192, 8192},       {"NonBlocking8K", false, 8192, 8192, 8192},
    {"Blocking100K", true, 100000, 32768, 32732}, {"NonBlocking100K", false, 100000, 32768, 32732},
};

SftpSession& TextSession() {
  static std::unique_ptr<SftpSession> session;
  if (!session || session->com.State() != Connected) {
    session = std::make_unique<SftpSession>(SharedSshd());
  }
  return *session;
}

// `size` bytes of CR LF lines of varied length, with a CR LF straddling `split` (the CR its
// last byte before the boundary) when the file reaches it.
std::string CrLfText(size_t size, size_t split) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) {
    text += std::string((i * 53) % 170, static_cast<char>('A' + i % 26));
    text += "\r\n";
  }
  text.resize(size);
  if (size > split) {
    text[split - 2] = 'x';  // no CR LF may end at split - 1
    text[split - 1] = '\r';
    text[split] = '\n';
  }
  return text;
}

// What the server holds: every CR LF becomes LF; a lone CR (the file's last byte) stays.
std::string AsLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

class TextRoundTrip : public ::testing::TestWithParam<TextMode> {
 protected:
  void SetUp() override {
    session_ = &TextSession();
    ASSERT_TRUE(session_->connected());
    const TextMode& mode = GetParam();
    s().SetBlocking(mode.blocking);
    ASSERT_EQ(s()->put_BufferSize(mode.bufferSize), S_OK);
    s()->put_TransferMode(AscII);
    s()->put_Resume(VARIANT_FALSE);
    s().sink.events.clear();
  }
  void TearDown() override {
    s()->put_TransferMode(Binary);
    s()->put_BufferSize(0);
  }
  SftpSession& s() { return *session_; }
  std::string Name(const std::string& name) {
    return std::string("text-") + GetParam().name + "-" + name;
  }
  int Put(const std::string& local, const std::string& remote) {
    auto l = Path(local), r = Path(remote);
    return s().Run([&] { return s()->PutFile(**l, **r); });
  }
  int Get(const std::string& local, const std::string& remote) {
    auto l = Path(local), r = Path(remote);
    return s().Run([&] { return s()->GetFile(**l, **r); });
  }
  SftpSession* session_ = nullptr;
};

TEST_P(TextRoundTrip, EverySizeComesBackByteExact) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{32731}, size_t{32732}, size_t{32733},
                      size_t{32768}, size_t{100000}}) {
    SCOPED_TRACE(size);
    std::string text = CrLfText(size, GetParam().uploadBlock);
    std::string source = LocalDir().Path(Name("src.txt"));
    std::string back = LocalDir().Path(Name("back.txt"));
    std::string remote = s().sshd().RootPath(Name("rt.txt"));
    WriteLocal(source, text);
    ASSERT_EQ(Put(source, remote), 0) << s().ErrorText();
    EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(AsLf(text)));
    ASSERT_EQ(Get(back, remote), 0) << s().ErrorText();
    EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(text));
  }
}

TEST_P(TextRoundTrip, ServerCrLfSplitByAReadStaysOneCrLf) {
  // The server's file already has CR LF line ends, one of them across the first READ's end.
  std::string held = CrLfText(70000, GetParam().readLength);
  s().sshd().WriteRootFile(Name("held.txt"), held);
  std::string back = LocalDir().Path(Name("held-back.txt"));
  ASSERT_EQ(Get(back, s().sshd().RootPath(Name("held.txt"))), 0) << s().ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(held));
}

INSTANTIATE_TEST_SUITE_P(Modes, TextRoundTrip, ::testing::ValuesIn(kTextModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextRoundTripLarge, TenMebibytesNonBlocking) {
  SftpSession& s = TextSession();
  ASSERT_TRUE(s.connected());
  s.SetBlocking(false);
  s->put_BufferSize(0);
  s->put_TransferMode(AscII);
  std::string text = CrLfText(10u << 20, 32768);
  std::string source = LocalDir().Path("text-ten.txt"), back = LocalDir().Path("text-ten-back.txt");
  std::string remote = s.sshd().RootPath("text-ten.txt");
  WriteLocal(source, text);
  auto l = Path(source), b = Path(back), r = Path(remote);
  ASSERT_EQ(s.Run([&] { return s->PutFile(**l, **r); }), 0) << s.ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(AsLf(text)));
  ASSERT_EQ(s.Run([&] { return s->GetFile(**b, **r); }), 0) << s.ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(text));
  s->put_TransferMode(Binary);
  unlink(source.c_str());
  unlink(back.c_str());
  unlink(remote.c_str());
}

}  // namespace
}  // namespace bvk::test
