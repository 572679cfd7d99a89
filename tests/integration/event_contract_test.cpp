// What a host may do inside the component's events and from other threads, and what the events
// and the error members carry, against the private sshd and the scripted AsyncSSH server: a
// blocking call where it could never complete fails at once, a nested call's failure leaves
// the outer call's outcome alone, positions and sizes from 2 GiB on come in the 64-bit events
// only, and the whole error number, the server's DISCONNECT description and its own status
// message are kept.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bvk/loop.h"
#include "tests/integration/client.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

using Clock = std::chrono::steady_clock;

IbvkSFTPCom2* Second(Client& client) { return &client.com.Inside(); }

Settings Account(SshdPeer& sshd) { return {.login = sshd.login(), .password = sshd.password()}; }

TEST(EventContract, ABlockingCallInsideConnectedFailsAtOnceWithItsOwnCode) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  Client client;
  client.Apply(Account(*sshd));
  HRESULT nested = S_OK;
  Clock::duration took{};
  std::string description;
  client.inside = [&](DISPID id) {
    if (id != DISPID_EVENT_Connected) return;
    client.com->put_Blocking(VARIANT_TRUE);
    const Clock::time_point start = Clock::now();
    Text path(u".");
    nested = client.com->RealPath(*path);
    took = Clock::now() - start;
    description = TakeErrorDescription();
    client.com->put_Blocking(VARIANT_FALSE);
  };
  EXPECT_EQ(0, client.ConnectNonBlocking(sshd->port()));
  EXPECT_EQ(BVK_ERROR_STATUS(bvkErrCannotWait), nested);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_NE(std::string::npos, description.find("inside an event")) << description;
  // Outside the event the same call works, and the connection is as it was.
  client.inside = nullptr;
  client.com->put_Blocking(VARIANT_TRUE);
  Text path(u".");
  EXPECT_EQ(S_OK, client.com->RealPath(*path));
  StatesEnum state = Disconnected;
  client.com->get_State(&state);
  EXPECT_EQ(Connected, state);
}

TEST(EventContract, AFailedCallInsideHostFingerprintLeavesConnectAlone) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.Apply(Account(*sshd));
    HRESULT nested = S_OK;
    SHORT nestedError = 0;
    client.inside = [&](DISPID id) {
      if (id != DISPID_EVENT_HostFingerprint) return;
      // Not connected yet: the call fails, and the host reads why.
      Text folder(u"made-too-early");
      nested = client.com->MakeDir(*folder);
      client.com->get_LastError(&nestedError);
    };
    if (blocking) {
      EXPECT_EQ(S_OK, client.ConnectBlocking(sshd->port()));
    } else {
      EXPECT_EQ(0, client.ConnectNonBlocking(sshd->port()));
    }
    EXPECT_EQ(BVK_ERROR_STATUS(bvkErrNotConnected), nested);
    EXPECT_EQ(bvkErrNotConnected, nestedError);
    SHORT last = -1;
    client.com->get_LastError(&last);
    EXPECT_EQ(0, last);
    StatesEnum state = Disconnected;
    client.com->get_State(&state);
    EXPECT_EQ(Connected, state);
  }
}

TEST(EventContract, HandlersStartTheNextCallNonBlockingOrBlockingWhereTheInputIsFree) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  Client client;
  client.Apply(Account(*sshd));
  // Inside Connected (the input held): a non-blocking call starts and ends after the event.
  HRESULT started = E_FAIL, blockingInDone = E_FAIL;
  bool enteredDone = false;
  std::string inDone;
  client.inside = [&](DISPID id) {
    if (id == DISPID_EVENT_Connected) {
      Text path(u".");
      started = client.com->RealPath(*path);
    } else if (id == DISPID_EVENT_Done && !enteredDone) {
      enteredDone = true;  // the nested call raises a Done of its own
      // Inside Done (the input free): a blocking call runs to its end right there.
      client.com->put_Blocking(VARIANT_TRUE);
      Text path(u"..");
      blockingInDone = client.com->RealPath(*path);
      inDone = client.com.Get(&IbvkSFTPCom::get_ListItem);
      client.com->put_Blocking(VARIANT_FALSE);
    }
  };
  EXPECT_EQ(0, client.ConnectNonBlocking(sshd->port()));
  EXPECT_EQ(S_OK, started);
  ASSERT_TRUE(PumpUntil([&] { return client.Count(DISPID_EVENT_Done) > 0; }, kPumpLimit));
  EXPECT_EQ(0, client.Last(DISPID_EVENT_Done).numbers.at(0));
  EXPECT_EQ(S_OK, blockingInDone);
  EXPECT_FALSE(inDone.empty());
}

// A sparse file of `size` bytes with `tail` written at its end.
void SparseFile(const std::string& path, off_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, size));
  close(fd);
}

TEST(EventContract, PositionsFrom2GiBOnComeInProgress64Only) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  // A resumed download that starts past 2 GiB in a file below 4 GiB: the total's high half is
  // 0, yet no position fits a LONG.
  constexpr off_t kStart = off_t(5) << 29;  // 2.5 GiB
  constexpr off_t kTotal = kStart + (1 << 20);
  SparseFile(sshd->RootPath("big-sparse.bin"), kTotal);
  sshd->GiveToAccount(sshd->RootPath("big-sparse.bin"));
  PeerTempDir local("bvk-progress");
  SparseFile(local.Path("big-sparse.bin"), kStart);
  sshd->WriteRootFile("small.bin", std::string(100000, 's'));

  Client client;
  client.Apply(Account(*sshd));
  ASSERT_EQ(S_OK, client.ConnectBlocking(sshd->port()));
  client.com->put_Resume(VARIANT_TRUE);
  Text target(AnsiToWide(local.Path("big-sparse.bin"))), remote(u"big-sparse.bin");
  ASSERT_EQ(S_OK, client.com->GetFile(*target, *remote));
  size_t wide = 0;
  for (const Received& event : client.sink.events) {
    EXPECT_NE(DISPID_EVENT_Progress, event.id) << "Progress " << event.numbers.at(0);
    if (event.id != DISPID_EVENT_Progress64) continue;
    ++wide;
    const uint64_t position =
        (uint64_t(uint32_t(event.numbers.at(1))) << 32) | uint32_t(event.numbers.at(0));
    const uint64_t total =
        (uint64_t(uint32_t(event.numbers.at(3))) << 32) | uint32_t(event.numbers.at(2));
    EXPECT_GE(position, uint64_t(kStart));
    EXPECT_EQ(uint64_t(kTotal), total);
  }
  EXPECT_GT(wide, 0u);

  // A small file keeps Progress.
  client.sink.events.clear();
  client.com->put_Resume(VARIANT_FALSE);
  Text smallTarget(AnsiToWide(local.Path("small.bin"))), small(u"small.bin");
  ASSERT_EQ(S_OK, client.com->GetFile(*smallTarget, *small));
  EXPECT_GT(client.Count(DISPID_EVENT_Progress), 0u);
  EXPECT_EQ(0u, client.Count(DISPID_EVENT_Progress64));
  EXPECT_EQ(100000, client.Last(DISPID_EVENT_Progress).numbers.at(0));
}

TEST(EventContract, SizesFrom2GiBOnComeInAttributes64Only) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  SparseFile(sshd->RootPath("three-gib.bin"), off_t(3) << 30);
  Client client;
  client.Apply(Account(*sshd));
  ASSERT_EQ(S_OK, client.ConnectBlocking(sshd->port()));
  Text remote(u"three-gib.bin");
  ASSERT_EQ(S_OK, client.com->GetAttributes(*remote, VARIANT_FALSE));
  EXPECT_EQ(0u, client.Count(DISPID_EVENT_Attributes));
  ASSERT_EQ(1u, client.Count(DISPID_EVENT_Attributes64));
  EXPECT_EQ(LONG(0xC0000000u), client.Last(DISPID_EVENT_Attributes64).numbers.at(0));
  EXPECT_EQ(0, client.Last(DISPID_EVENT_Attributes64).numbers.at(1));
}

TEST(EventContract, TheWholeErrorNumberAndTheServersOwnWordsAreKept) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start(
      {.disconnect = {.reason = 2, .text = "Too many authentication failures", .at = "password"}}));
  Client refused;
  refused.Apply({.login = "bvktest", .password = "bvk-secret"});
  EXPECT_EQ(BVK_ERROR_STATUS(bvkErrDisconnectProtocolError),
            refused.ConnectBlocking(server.port()));
  IbvkSFTPCom2* second = Second(refused);
  LONG whole = 0;
  ASSERT_EQ(S_OK, second->get_LastErrorNumber(&whole));
  EXPECT_EQ(bvkErrDisconnectProtocolError, whole);
  BSTR description = nullptr;
  ASSERT_EQ(S_OK, second->get_DisconnectDescription(&description));
  EXPECT_EQ("Too many authentication failures", Take(description));

  AsyncSshPeer faulty;
  ASSERT_TRUE(faulty.Start(
      {.faults = {
           {.op = "lstat", .path = "missing", .code = 2, .text = "nothing of that name here"}}}));
  Client client;
  client.Apply({.login = "bvktest", .password = "bvk-secret"});
  ASSERT_EQ(S_OK, client.ConnectBlocking(faulty.port())) << faulty.log();
  Text missing(u"missing.txt");
  EXPECT_EQ(BVK_ERROR_STATUS(bvkErrServerError),
            client.com->GetAttributes(*missing, VARIANT_FALSE));
  SHORT code = 0;
  client.com->get_ServerErrorCode(&code);
  EXPECT_EQ(2, code);
  BSTR text = nullptr, message = nullptr;
  client.com->get_ServerErrorText(&text);
  ASSERT_EQ(S_OK, Second(client)->get_ServerMessage(&message));
  EXPECT_EQ("nothing of that name here", Take(message));
  EXPECT_NE("nothing of that name here", Take(text));  // the component's own text for 2
  ASSERT_EQ(S_OK, Second(client)->get_LastErrorNumber(&whole));
  EXPECT_EQ(bvkErrServerError, whole);
  ASSERT_EQ(S_OK, Second(client)->get_DisconnectDescription(&description));
  EXPECT_EQ("", Take(description));
}

// Components on two threads at once, each driven only by its own thread; and an Abort that
// reaches a blocking transfer from another thread through a message to the component's thread.
TEST(EventContract, ComponentsOfDifferentThreadsWorkAtTheSameTime) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  sshd->WriteRootFile("threads.bin", std::string(3 << 20, 't'));
  PeerTempDir local("bvk-threads");
  HRESULT results[2] = {E_FAIL, E_FAIL};
  auto work = [&](int index) {
    Client client;
    client.Apply(Account(*sshd));
    results[index] = client.ConnectBlocking(sshd->port());
    if (FAILED(results[index])) return;
    Text target(AnsiToWide(local.Path("copy" + std::to_string(index)))), remote(u"threads.bin");
    results[index] = client.com->GetFile(*target, *remote);
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(S_OK, results[0]);
  EXPECT_EQ(S_OK, results[1]);
}

constexpr UINT kAbortMessage = WM_USER + 77;

TEST(EventContract, AnotherThreadAbortsThroughAMessageToTheComponentsThread) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  PeerTempDir local("bvk-abort");
  SparseFile(local.Path("big.bin"), off_t(1) << 30);
  Client client;
  client.Apply(Account(*sshd));
  ASSERT_EQ(S_OK, client.ConnectBlocking(sshd->port()));
  HWND window = BvkCreateWindow(
      [](HWND w, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == kAbortMessage) static_cast<IbvkSFTPCom*>(BvkGetWindowUserData(w))->Abort();
        return 0;
      },
      client.com.get());
  std::atomic<bool> moving{false};
  client.inside = [&](DISPID id) { moving = moving || id == DISPID_EVENT_Progress; };
  std::thread other([&] {
    for (int i = 0; i < 2000 && !moving; ++i) usleep(5000);
    BvkPostMessage(window, kAbortMessage, 0, 0);
  });
  Text file(AnsiToWide(local.Path("big.bin"))), remote(u"aborted-upload.bin");
  const HRESULT result = client.com->PutFile(*file, *remote);
  other.join();
  BvkDestroyWindow(window);
  EXPECT_EQ(BVK_ERROR_STATUS(bvkErrMethodAborted), result);
}

}  // namespace
}  // namespace bvk::test
