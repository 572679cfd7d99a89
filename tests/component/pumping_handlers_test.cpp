// Host handlers that pump the thread's messages themselves (as a message box or a nested wait
// does) during transfers against a real sshd: replies that arrive while a Progress handler
// pumps are handled inside it, and still every block is written once, every Progress comes
// once and in order, and one Done ends each transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

// Pumps for a while from inside a handler, one level deep.
class PumpingHost {
 public:
  explicit PumpingHost(Client& client) {
    client.inside = [this](DISPID) {
      if (pumping_) return;
      pumping_ = true;
      PumpFor(std::chrono::milliseconds(20));
      pumping_ = false;
    };
  }

 private:
  bool pumping_ = false;
};

size_t CountOf(const std::vector<DISPID>& ids, DISPID id) {
  size_t n = 0;
  for (DISPID each : ids) n += each == id;
  return n;
}

TEST(PumpingHandlers, TransfersEndAsWithoutPumping) {
  SshdPeer& sshd = SharedSshd();
  const std::string bytes = RandomBytes(100000, 41);
  const std::string source = LocalDir().path() + "/pump-src.bin";
  const std::string back = LocalDir().path() + "/pump-back.bin";
  const std::string remote = sshd.RootPath("pump.bin");
  WriteLocal(source, bytes);

  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    SftpSession session(sshd);
    ASSERT_TRUE(session.connected());
    PumpingHost host(session);
    session.SetBlocking(blocking);
    auto l = Path(source), r = Path(remote);
    ASSERT_EQ(session.Run([&] { return session->PutFile(**l, **r); }), 0) << session.ErrorText();
    EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
    EXPECT_EQ(
        session.Numbers(DISPID_EVENT_Progress),
        (std::vector<std::vector<LONG>>{
            {0, 100000}, {32768, 100000}, {65536, 100000}, {98304, 100000}, {100000, 100000}}));
    session.sink.events.clear();
    auto b = Path(back);
    ASSERT_EQ(session.Run([&] { return session->GetFile(**b, **r); }), 0) << session.ErrorText();
    EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
    EXPECT_EQ(session.Numbers(DISPID_EVENT_Progress),
              (std::vector<std::vector<LONG>>{
                  {32732, 100000}, {65464, 100000}, {98196, 100000}, {100000, 100000}}));
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(CountOf(session.Ids(), DISPID_EVENT_Done), 1u);
    EXPECT_EQ(session.com.State(), Connected);
  }
}

}  // namespace
}  // namespace bvk::test
