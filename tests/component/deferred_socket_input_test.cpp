// Bytes a real peer sends while the host is inside an event and pumps messages: during the
// events that defer, the connection reads nothing until the handler has returned; during the
// others it reads them at once. The peer here sends the first thing an SSH server sends, its
// identification line, which the connection publishes in RemoteIdentification as soon as it
// has read it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

constexpr char kServerLine[] = "SSH-2.0-DeferralPeer\r\n";

struct InputCase {
  const char* name;
  bool deferred;
  std::function<bool(SftpComponent&)> raise;
};

std::vector<InputCase> Cases() {
  static VARIANT_BOOL flag;
  static BSTR text;
  static BSTR other;
  static LONG code;
  return {
      {"Connected", true, [](SftpComponent& c) { return c.RaiseConnected(0, ""); }},
      {"Disconnected", true, [](SftpComponent& c) { return c.RaiseDisconnected(); }},
      {"HostFingerprint", true,
       [](SftpComponent& c) {
         flag = VARIANT_TRUE;
         return c.RaiseHostFingerprint("aa:bb", &flag);
       }},
      {"CryptoInformation", true,
       [](SftpComponent& c) {
         flag = VARIANT_TRUE;
         return c.RaiseCryptoInformation("SSH2", "peer", "a", "b", "c", &flag);
       }},
      {"AttributesData", true, [](SftpComponent& c) { return c.RaiseAttributesData(nullptr); }},
      {"LoginChallenge", true,
       [](SftpComponent& c) {
         text = SysAllocString(u"");
         bool survived = c.RaiseLoginChallenge("Token:", &text);
         SysFreeString(text);
         return survived;
       }},
      {"LoopItem", true,
       [](SftpComponent& c) {
         text = SysAllocString(u"/l");
         other = SysAllocString(u"/r");
         flag = VARIANT_FALSE;
         bool survived = c.RaiseLoopItem(&text, &other, typeFile, &flag);
         SysFreeString(text);
         SysFreeString(other);
         return survived;
       }},
      {"LoopError", true,
       [](SftpComponent& c) {
         code = 30022;
         return c.RaiseLoopError(u"/l", u"/r", typeFile, &code, "x");
       }},
      {"RemoteData", true, [](SftpComponent& c) { return c.RaiseRemoteData(Long(1)); }},
      {"StateChange", false, [](SftpComponent& c) { return c.RaiseStateChange(Disconnected); }},
      {"Progress", false, [](SftpComponent& c) { return c.RaiseProgress(1, 2); }},
      {"ListItems", false, [](SftpComponent& c) { return c.RaiseListItems("x"); }},
      {"Done", false, [](SftpComponent& c) { return c.RaiseDone(0, ""); }},
      {"Attributes", false,
       [](SftpComponent& c) { return c.RaiseAttributes(1, 2, 3, 4, 1.0, 2.0); }},
      {"Progress64", false, [](SftpComponent& c) { return c.RaiseProgress64(1, 0, 2, 0); }},
      {"Attributes64", false,
       [](SftpComponent& c) { return c.RaiseAttributes64(1, 0, 2, 3, 4, 1.0, 2.0); }},
  };
}

TEST(DeferredSocketInput, ReadOnlyAfterTheDeferringEventsAtOnceDuringTheOthers) {
  for (const InputCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    SilentListener listener;
    ComponentRef com;
    com.SetCredentials();
    Text host(u"127.0.0.1");
    ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
    int server = listener.Accept(std::chrono::seconds(5));
    ASSERT_GE(server, 0);
    PumpFor(std::chrono::milliseconds(30));  // the connect completes; nothing to read yet
    ASSERT_EQ(com.Get(&IbvkSFTPCom::get_RemoteIdentification), "");

    RecordingSink sink;
    Attachment attached(com.get(), &sink);
    std::string seenInside = "not called";
    sink.onEvent = [&](DISPID, DISPPARAMS*) {
      ASSERT_EQ(write(server, kServerLine, sizeof kServerLine - 1),
                static_cast<ssize_t>(sizeof kServerLine - 1));
      PumpUntil([&] { return com.Get(&IbvkSFTPCom::get_RemoteIdentification) != ""; },
                std::chrono::milliseconds(300));
      seenInside = com.Get(&IbvkSFTPCom::get_RemoteIdentification);
    };
    ASSERT_TRUE(c.raise(com.Inside()));
    sink.onEvent = nullptr;
    EXPECT_EQ(seenInside, c.deferred ? "" : "SSH-2.0-DeferralPeer");
    // Afterwards the held input is read.
    EXPECT_TRUE(PumpUntil([&] { return com.Get(&IbvkSFTPCom::get_RemoteIdentification) != ""; }));
    EXPECT_EQ(com.Get(&IbvkSFTPCom::get_RemoteIdentification), "SSH-2.0-DeferralPeer");
    EXPECT_EQ(com->Disconnect(), S_OK);
  }
}

}  // namespace
}  // namespace bvk::test
