// The component's properties: defaults, refusals that keep the old value, the buffers that
// BufferSize makes, Language shared by the process, Tag and Notification.
#include <gtest/gtest.h>

#include "component/errors.h"
#include "sftp/sftp_client.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

TEST(Properties, FreshObjectHasItsDefaults) {
  ComponentRef com;
  LONG number = -7;
  SHORT small = -7;
  VARIANT_BOOL flag = 1;
  EXPECT_EQ(com->get_Port(&number), S_OK);
  EXPECT_EQ(number, 22);
  com->get_ProxyPort(&number);
  EXPECT_EQ(number, 1080);
  com->get_BufferSize(&number);
  EXPECT_EQ(number, 0);
  com->get_Timeout(&small);
  EXPECT_EQ(small, 120);
  com->get_Compression(&small);
  EXPECT_EQ(small, 0);
  com->get_ServerErrorCode(&small);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(com.LastError(), 0);
  com->get_Blocking(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  com->get_UseIPv6(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  AuthenticationsEnum authentication = authBoth;
  com->get_Authentication(&authentication);
  EXPECT_EQ(authentication, authPassword);
  ProxyTypes proxy = ProxySocks5;
  com->get_ProxyType(&proxy);
  EXPECT_EQ(proxy, ProxyNone);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_Version), "3.2.0.58");
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_Hostname), "");
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_RemoteIdentification), "");
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_MyHostname), LocalHostName());
  EXPECT_EQ(com.Inside().EffectiveBufferSize(), 32768);
  EXPECT_EQ(com.Inside().Sftp().TransferBufferSize(), 32896u);
  EXPECT_EQ(com.Inside().Sftp().SecondTransferBufferSize(), 65664u);
  VARIANT tag;
  EXPECT_EQ(com->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.vt, VT_EMPTY);
  IbvkSFTPNotify* notify = reinterpret_cast<IbvkSFTPNotify*>(0x1);
  EXPECT_EQ(com->get_Notification(&notify), S_OK);
  EXPECT_EQ(notify, nullptr);
}

TEST(Properties, BooleansReadBackAsAutomationTruth) {
  ComponentRef com;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(com->put_Blocking(5), S_OK);
  com->get_Blocking(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  com->put_Resume(-1);
  com->get_Resume(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  com->put_Resume(0);
  com->get_Resume(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST(Properties, VersionWriteIsIgnored) {
  ComponentRef com;
  Text other(u"9.9");
  EXPECT_EQ(com->put_Version(other.Bstr()), S_OK);
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_Version), "3.2.0.58");
}

// While a connection attempt runs, Hostname, Port and Compression are locked.
TEST(Properties, LockedWritesAreRefusedAndKeepTheOldValue) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  ASSERT_EQ(com.State(), Connecting);

  Text other(u"other.example");
  EXPECT_EQ(com->put_Hostname(other.Bstr()), ErrorStatus(30004));
  EXPECT_EQ(com.LastError(), 30004);
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_Hostname), "127.0.0.1");

  EXPECT_EQ(com->put_Port(2222), ErrorStatus(30005));
  EXPECT_EQ(com.LastError(), 30005);
  LONG port = 0;
  com->get_Port(&port);
  EXPECT_EQ(port, listener.Port());

  EXPECT_EQ(com->put_Compression(5), ErrorStatus(30038));
  EXPECT_EQ(com.LastError(), 30038);
  SHORT level = -1;
  com->get_Compression(&level);
  EXPECT_EQ(level, 0);

  // Settings without a rule stay writable.
  EXPECT_EQ(com->put_Timeout(7), S_OK);
  EXPECT_EQ(com->Disconnect(), S_OK);
  EXPECT_EQ(com->put_Port(2222), S_OK);
}

TEST(Properties, CompressionRange) {
  struct Case {
    SHORT value;
    HRESULT result;
    SHORT stored;
  };
  const Case cases[] = {
      {0, S_OK, 0}, {9, S_OK, 9}, {10, ErrorStatus(30039), 9}, {-1, ErrorStatus(30039), 9}};
  ComponentRef com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(com->put_Compression(c.value), c.result);
    SHORT level = -5;
    com->get_Compression(&level);
    EXPECT_EQ(level, c.stored);
  }
  EXPECT_EQ(com.LastError(), 30039);
}

TEST(Properties, BufferSizeMakesTwoBuffers) {
  struct Case {
    LONG written;
    LONG effective;
    size_t first;
    size_t second;
  };
  const Case cases[] = {
      {0, 32768, 32896, 65664},     {100000, 100000, 100128, 200128},
      {1000, 1000, 32896, 65664},  // small sizes keep buffers of the default size
      {-5, 32768, 32896, 65664},   // negative means the default
      {32768, 32768, 32896, 65664},
  };
  ComponentRef com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(com->put_BufferSize(c.written), S_OK);
    LONG stored = 0;
    com->get_BufferSize(&stored);
    EXPECT_EQ(stored, c.written);
    EXPECT_EQ(com.Inside().EffectiveBufferSize(), c.effective);
    EXPECT_EQ(com.Inside().Sftp().TransferBufferSize(), c.first);
    EXPECT_EQ(com.Inside().Sftp().SecondTransferBufferSize(), c.second);
    EXPECT_GE(com.Inside().Sftp().TransferBufferSize(),
              static_cast<size_t>(com.Inside().EffectiveBufferSize()));
  }
}

TEST(Properties, BufferSizeIsRefusedWhileAnOperationRuns) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  // Idle states accept a new size; a running operation's buffers are not replaced.
  EXPECT_EQ(com->put_BufferSize(50000), S_OK);
  ASSERT_TRUE(com.Inside().SetState(Receiving));
  EXPECT_EQ(com->put_BufferSize(70000), ErrorStatus(30035));
  LONG stored = 0;
  com->get_BufferSize(&stored);
  EXPECT_EQ(stored, 50000);
  EXPECT_EQ(com.Inside().EffectiveBufferSize(), 50000);
  EXPECT_EQ(com->Disconnect(), S_OK);
}

TEST(Properties, LanguageIsSharedUntilTheNextCreation) {
  ComponentRef first;
  ComponentRef second;
  LanguageEnum language = lngEnglish;
  second->get_Language(&language);
  EXPECT_EQ(static_cast<LCID>(language), UserDefaultLcid());
  EXPECT_EQ(first->put_Language(lngCroatian), S_OK);
  second->get_Language(&language);
  EXPECT_EQ(language, lngCroatian);
  ComponentRef third;
  first->get_Language(&language);
  EXPECT_EQ(static_cast<LCID>(language), UserDefaultLcid());
}

TEST(Properties, TagHoldsACopy) {
  ComponentRef com;
  {
    Text value(u"kept");
    EXPECT_EQ(com->put_Tag(*value), S_OK);
  }  // the host's string is gone; the component kept its own
  VARIANT tag;
  ASSERT_EQ(com->get_Tag(&tag), S_OK);
  ASSERT_EQ(tag.vt, VT_BSTR);
  EXPECT_EQ(Ansi(tag.bstrVal), "kept");
  VariantClear(&tag);
  EXPECT_EQ(com->put_Tag(Long(12)), S_OK);
  ASSERT_EQ(com->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.vt, VT_I4);
  EXPECT_EQ(tag.lVal, 12);
  EXPECT_EQ(com->get_Tag(nullptr), S_OK);

  // Given by reference, the value is taken, not the host's variable.
  VariantClear(&tag);
  LONG variable = 5;
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_I4;
  byReference.plVal = &variable;
  EXPECT_EQ(com->put_Tag(byReference), S_OK);
  variable = 6;
  ASSERT_EQ(com->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.vt, VT_I4);
  EXPECT_EQ(tag.lVal, 5);
}

TEST(Properties, RemotePathReadsWhatTheHostWrote) {
  ComponentRef com;
  Text path(u"/home/a");
  com->put_RemotePath(path.Bstr());
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_RemotePath), "/home/a");
  EXPECT_EQ(com.Inside().CurrentRemotePath().Ansi(), "/home/a");
  // A method's path argument moves only the current remote path.
  com.Inside().CurrentRemotePath().SetAnsi("/tmp/b");
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_RemotePath), "/home/a");
}

}  // namespace
}  // namespace bvk::test
