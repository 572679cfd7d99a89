// The members IbvkSFTPCom2 adds, early bound through the second interface and late bound
// through the same IDispatch the first interface's hosts use: defaults, values read back as
// written, out-of-range values refused with the old value kept, the pass phrase never handed
// out, and the connection settings locked while a connection exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/errors.h"
#include "tests/component/component_host.h"
#include "tests/support/host_dispatch.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

using I2 = IbvkSFTPCom2;

template <class T, HRESULT (I2::*Getter)(T*)>
HRESULT GetNumber(I2* com, LONG* value) {
  T stored{};
  HRESULT hr = (com->*Getter)(&stored);
  *value = static_cast<LONG>(stored);
  return hr;
}

template <class T, HRESULT (I2::*Setter)(T)>
HRESULT PutNumber(I2* com, LONG value) {
  return (com->*Setter)(static_cast<T>(value));
}

// A numeric member: its default, values it takes (the last one stays stored), values it
// refuses, and whether an existing connection locks it.
struct NumberMember {
  const char16_t* name;
  HRESULT (*get)(I2*, LONG*);
  HRESULT (*put)(I2*, LONG);
  LONG byDefault;
  std::vector<LONG> accepted;
  std::vector<LONG> refused;
};

const NumberMember kNumbers[] = {
    {u"AlgorithmPolicy",
     GetNumber<AlgorithmPolicyEnum, &I2::get_AlgorithmPolicy>,
     PutNumber<AlgorithmPolicyEnum, &I2::put_AlgorithmPolicy>,
     algPolicyDefault,
     {algPolicyModernOnly, algPolicyDefault, algPolicyModernFirst},
     {3, -1}},
    {u"RequestsInFlight",
     GetNumber<LONG, &I2::get_RequestsInFlight>,
     PutNumber<LONG, &I2::put_RequestsInFlight>,
     1,
     {256, 1, 64},
     {0, 257, -1}},
    {u"ReadBlockSize",
     GetNumber<LONG, &I2::get_ReadBlockSize>,
     PutNumber<LONG, &I2::put_ReadBlockSize>,
     32768,
     {261120, 1, 65536},
     {0, 261121, -32768}},
    {u"HostKeyPolicy",
     GetNumber<HostKeyPolicyEnum, &I2::get_HostKeyPolicy>,
     PutNumber<HostKeyPolicyEnum, &I2::put_HostKeyPolicy>,
     hostKeyEventOnly,
     {hostKeyStrict, hostKeyEventOnly, hostKeyAcceptNew},
     {3, -1}},
    {u"KeepAliveInterval",
     GetNumber<LONG, &I2::get_KeepAliveInterval>,
     PutNumber<LONG, &I2::put_KeepAliveInterval>,
     0,
     {86400, 0, 15},
     {-1, 86401}},
    {u"KeepAliveCountMax",
     GetNumber<LONG, &I2::get_KeepAliveCountMax>,
     PutNumber<LONG, &I2::put_KeepAliveCountMax>,
     3,
     {1, 1000, 5},
     {0, 1001, -3}},
    {u"PasswordPrompts",
     GetNumber<LONG, &I2::get_PasswordPrompts>,
     PutNumber<LONG, &I2::put_PasswordPrompts>,
     3,
     {1, 100, 2},
     {0, 101}},
};

// A text member; `put` is null for a read-only one.
struct TextMember {
  const char16_t* name;
  HRESULT (I2::*get)(BSTR*);
  HRESULT (I2::*put)(BSTR);
  bool readsBack;
  bool locked;
};

const TextMember kTexts[] = {
    {u"KeyPassphrase", &I2::get_KeyPassphrase, &I2::put_KeyPassphrase, false, false},
    {u"KnownHostsFile", &I2::get_KnownHostsFile, &I2::put_KnownHostsFile, true, true},
    {u"HostKeyAlgorithm", &I2::get_HostKeyAlgorithm, nullptr, false, false},
    {u"HostKeySHA256", &I2::get_HostKeySHA256, nullptr, false, false},
    {u"KexAlgorithm", &I2::get_KexAlgorithm, nullptr, false, false},
    {u"MacCS", &I2::get_MacCS, nullptr, false, false},
    {u"MacSC", &I2::get_MacSC, nullptr, false, false},
    {u"CompressionCS", &I2::get_CompressionCS, nullptr, false, false},
    {u"CompressionSC", &I2::get_CompressionSC, nullptr, false, false},
    {u"HostKey", &I2::get_HostKey, nullptr, false, false},
    {u"AgentSocket", &I2::get_AgentSocket, &I2::put_AgentSocket, true, true},
    {u"ChallengeMethod", &I2::get_ChallengeMethod, nullptr, false, false},
    {u"ChallengeInstruction", &I2::get_ChallengeInstruction, nullptr, false, false},
};

// The component as a host of the second interface holds it.
class Second {
 public:
  Second() {
    void* object = nullptr;
    EXPECT_EQ(com_->QueryInterface(IID_IbvkSFTPCom2, &object), S_OK);
    second_ = static_cast<I2*>(object);
  }
  ~Second() { second_->Release(); }
  Second(const Second&) = delete;
  Second& operator=(const Second&) = delete;

  I2* operator->() const { return second_; }
  I2* get() const { return second_; }
  ComponentRef& First() { return com_; }

  LONG Number(const NumberMember& m) const {
    LONG value = -12345;
    EXPECT_EQ(m.get(second_, &value), S_OK);
    return value;
  }
  std::string Read(const TextMember& m) const {
    BSTR value = nullptr;
    EXPECT_EQ((second_->*m.get)(&value), S_OK);
    EXPECT_NE(value, nullptr);  // always a real string, empty or not
    return Take(value);
  }

 private:
  ComponentRef com_;
  I2* second_ = nullptr;
};

TEST(SecondInterface, NumbersEarlyBound) {
  Second com;
  for (const NumberMember& m : kNumbers) {
    SCOPED_TRACE(host::Text(m.name));
    EXPECT_EQ(com.Number(m), m.byDefault);
    for (LONG value : m.accepted) {
      EXPECT_EQ(m.put(com.get(), value), S_OK) << value;
      EXPECT_EQ(com.Number(m), value);
    }
    for (LONG value : m.refused) {
      EXPECT_EQ(m.put(com.get(), value), ErrorStatus(kErrorInvalidPropertyValue)) << value;
      EXPECT_EQ(com.First().LastError(), kErrorInvalidPropertyValue);
      EXPECT_EQ(com.Number(m), m.accepted.back()) << "a refused value is not stored";
    }
  }
}

TEST(SecondInterface, TextsEarlyBound) {
  Second com;
  Text written(u"/home/user/.ssh/known_hosts");
  for (const TextMember& m : kTexts) {
    SCOPED_TRACE(host::Text(m.name));
    EXPECT_EQ(com.Read(m), "");
    if (m.put == nullptr) continue;
    EXPECT_EQ((com.get()->*m.put)(written.Bstr()), S_OK);
    EXPECT_EQ(com.Read(m), m.readsBack ? "/home/user/.ssh/known_hosts" : "");
    EXPECT_EQ((com.get()->*m.put)(nullptr), S_OK);
    EXPECT_EQ(com.Read(m), "");
  }
  // The pass phrase is kept for the key code, though never read back.
  Text phrase(u"correct horse");
  com->put_KeyPassphrase(phrase.Bstr());
  EXPECT_EQ(com.First().Inside().KeyPassphraseText().Ansi(), "correct horse");
}

// A host that knows only IDispatch reaches the new members by name, with the same checks.
TEST(SecondInterface, LateBound) {
  ComponentRef com;
  host::LateBound host(com.get());
  for (const NumberMember& m : kNumbers) {
    SCOPED_TRACE(host::Text(m.name));
    host::Outcome initial = host.Get(m.name);
    ASSERT_EQ(initial.hr, S_OK);
    EXPECT_EQ(initial.result.vt, VT_I4);
    EXPECT_EQ(initial.result.lVal, m.byDefault);
    for (LONG value : m.accepted) {
      EXPECT_EQ(host.Put(m.name, host::I4(value)).hr, S_OK) << value;
      EXPECT_EQ(host.Get(m.name).result.lVal, value);
    }
    for (LONG value : m.refused) {
      host::Outcome refused = host.Put(m.name, host::I4(value));
      EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << value;
      EXPECT_EQ(refused.exception.scode, ErrorStatus(kErrorInvalidPropertyValue));
      EXPECT_EQ(host::Text(refused.exception.bstrDescription), "Invalid Property Value.");
      EXPECT_EQ(host.Get(m.name).result.lVal, m.accepted.back());
    }
  }
  for (const TextMember& m : kTexts) {
    SCOPED_TRACE(host::Text(m.name));
    host::Outcome initial = host.Get(m.name);
    ASSERT_EQ(initial.hr, S_OK);
    EXPECT_EQ(initial.result.vt, VT_BSTR);
    EXPECT_EQ(host::Text(initial.result.bstrVal), "");
    HRESULT written = host.Put(m.name, host::Str(u"x")).hr;
    if (m.put == nullptr) {
      EXPECT_EQ(written, DISP_E_MEMBERNOTFOUND);
    } else {
      EXPECT_EQ(written, S_OK);
      EXPECT_EQ(host::Text(host.Get(m.name).result.bstrVal), m.readsBack ? "x" : "");
    }
  }
  // The first interface's members answer as before through the same object.
  EXPECT_EQ(host.Get(u"Port").result.lVal, 22);
  EXPECT_EQ(host.Id(u"requestsinflight"), DISPID_RequestsInFlight);
  EXPECT_EQ(host.Id(u"NoSuchMember"), DISPID_UNKNOWN);
}

// OpenSSH's edit forms apply to the default list of the policy in force, and what results is
// stored: an administrator's "-diffie-hellman-*" takes those methods out of what is offered.
TEST(SecondInterface, AlgorithmListEditsChangeTheDefaultList) {
  Second com;
  Text removeDh(u"-diffie-hellman-*"), everything(u"-*"), unknownFirst(u"^rot13");
  ASSERT_EQ(com->put_KexList(removeDh.Bstr()), S_OK);
  BSTR value = nullptr;
  ASSERT_EQ(com->get_KexList(&value), S_OK);
  std::string kex = Take(value);
  EXPECT_FALSE(kex.empty());
  EXPECT_EQ(kex.find("diffie-hellman-"), std::string::npos) << kex;
  EXPECT_NE(kex.find("curve25519-sha256"), std::string::npos) << kex;

  EXPECT_EQ(com->put_CipherList(everything.Bstr()), ErrorStatus(kErrorInvalidPropertyValue));
  EXPECT_EQ(com->put_MacList(unknownFirst.Bstr()), ErrorStatus(kErrorInvalidPropertyValue));
  ASSERT_EQ(com->get_MacList(&value), S_OK);
  EXPECT_EQ(Take(value), "") << "a refused edit stores nothing";
}

// While a connection attempt runs, the settings that shape a connection are refused and keep
// their values; the pass phrase stays writable. After Disconnect they are writable again.
TEST(SecondInterface, ConnectionSettingsAreLockedWhileConnected) {
  SilentListener listener;
  Second com;
  com.First().SetCredentials();
  Text hostname(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*hostname, Long(listener.Port())), S_OK);
  ASSERT_EQ(com.First().State(), Connecting);

  host::LateBound host(com.get());
  for (const NumberMember& m : kNumbers) {
    SCOPED_TRACE(host::Text(m.name));
    EXPECT_EQ(m.put(com.get(), m.accepted.front()), ErrorStatus(kErrorSettingLocked));
    EXPECT_EQ(com.First().LastError(), kErrorSettingLocked);
    // Locked comes first: an out-of-range value gets the same answer.
    EXPECT_EQ(m.put(com.get(), m.refused.front()), ErrorStatus(kErrorSettingLocked));
    host::Outcome late = host.Put(m.name, host::I4(m.accepted.front()));
    EXPECT_EQ(late.exception.scode, ErrorStatus(kErrorSettingLocked));
    EXPECT_EQ(host::Text(late.exception.bstrDescription),
              "Cannot change this setting at this time. Use Disconnect first.");
    EXPECT_EQ(com.Number(m), m.byDefault);
  }
  Text other(u"/tmp/other_known_hosts");
  for (const TextMember& m : kTexts) {
    if (m.put == nullptr) continue;
    SCOPED_TRACE(host::Text(m.name));
    EXPECT_EQ((com.get()->*m.put)(other.Bstr()),
              m.locked ? ErrorStatus(kErrorSettingLocked) : S_OK);
    EXPECT_EQ(com.Read(m), "");
  }

  EXPECT_EQ(com->Disconnect(), S_OK);
  ASSERT_EQ(com.First().State(), Disconnected);
  for (const NumberMember& m : kNumbers) {
    SCOPED_TRACE(host::Text(m.name));
    EXPECT_EQ(m.put(com.get(), m.accepted.front()), S_OK);
    EXPECT_EQ(com.Number(m), m.accepted.front());
  }
  EXPECT_EQ(com->put_KnownHostsFile(other.Bstr()), S_OK);
}

// The host's own lists of algorithm names: each reads back as written and empty again when
// emptied; a list with a name the component does not implement is refused, the old value kept,
// and the description names the slot and the name; while a connection exists each is locked.
struct ListMember {
  const char16_t* name;
  HRESULT (I2::*get)(BSTR*);
  HRESULT (I2::*put)(BSTR);
  const char16_t* accepted;
  const char16_t* refused;
  const char* description;  // how the refusal starts
};

const ListMember kLists[] = {
    {u"CipherList", &I2::get_CipherList, &I2::put_CipherList, u"aes128-ctr,3des-cbc",
     u"aes128-ctr,rot13", "Invalid Property Value: unknown cipher rot13 (known: aes192-cbc,"},
    {u"MacList", &I2::get_MacList, &I2::put_MacList, u"hmac-sha2-512,hmac-md5",
     u"umac-64@openssh.com", "Invalid Property Value: unknown MAC umac-64@openssh.com (known: "},
    {u"KexList", &I2::get_KexList, &I2::put_KexList, u"ecdh-sha2-nistp256",
     u"curve25519-sha256,ext-info-c", "Invalid Property Value: unknown key exchange ext-info-c"},
    {u"HostKeyList", &I2::get_HostKeyList, &I2::put_HostKeyList, u"rsa-sha2-256,ssh-ed25519",
     u"ssh-ed25519,", "Invalid Property Value: unknown host key (an empty name)"},
    {u"AuthMethods", &I2::get_AuthMethods, &I2::put_AuthMethods,
     u"publickey,keyboard-interactive,password", u"publickey,gssapi-with-mic",
     "Invalid Property Value: AuthMethods takes publickey, password and keyboard-interactive"},
};

std::string ReadList(I2* com, const ListMember& m) {
  BSTR value = nullptr;
  EXPECT_EQ((com->*m.get)(&value), S_OK);
  EXPECT_NE(value, nullptr);
  return Take(value);
}

TEST(SecondInterface, AlgorithmListsCheckTheirNames) {
  Second com;
  host::LateBound host(com.get());
  Text nonAscii(u"aes128-ctr,a\u00e9s");
  for (const ListMember& m : kLists) {
    SCOPED_TRACE(host::Text(m.name));
    const std::string accepted = host::Text(m.accepted);
    EXPECT_EQ(ReadList(com.get(), m), "");
    Text given(m.accepted), refused(m.refused);
    EXPECT_EQ((com.get()->*m.put)(given.Bstr()), S_OK);
    EXPECT_EQ(ReadList(com.get(), m), accepted);
    EXPECT_EQ((com.get()->*m.put)(refused.Bstr()), ErrorStatus(kErrorInvalidPropertyValue));
    EXPECT_EQ(com.First().LastError(), kErrorInvalidPropertyValue);
    EXPECT_EQ((com.get()->*m.put)(nonAscii.Bstr()), ErrorStatus(kErrorInvalidPropertyValue));
    EXPECT_EQ(ReadList(com.get(), m), accepted) << "a refused list is not stored";

    host::Outcome late = host.Put(m.name, host::Str(m.refused));
    EXPECT_EQ(late.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(late.exception.scode, ErrorStatus(kErrorInvalidPropertyValue));
    EXPECT_EQ(host::Text(late.exception.bstrDescription).rfind(m.description, 0), 0u)
        << host::Text(late.exception.bstrDescription);
    EXPECT_EQ(host::Text(host.Get(m.name).result.bstrVal), accepted);

    EXPECT_EQ((com.get()->*m.put)(nullptr), S_OK);
    EXPECT_EQ(ReadList(com.get(), m), "");
    EXPECT_EQ(host.Put(m.name, host::Str(m.accepted)).hr, S_OK);
    EXPECT_EQ(host.Put(m.name, host::Str(u"")).hr, S_OK);
    EXPECT_EQ(ReadList(com.get(), m), "");
  }

  SilentListener listener;
  com.First().SetCredentials();
  Text hostname(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*hostname, Long(listener.Port())), S_OK);
  ASSERT_EQ(com.First().State(), Connecting);
  for (const ListMember& m : kLists) {
    SCOPED_TRACE(host::Text(m.name));
    Text given(m.accepted), refused(m.refused);
    EXPECT_EQ((com.get()->*m.put)(given.Bstr()), ErrorStatus(kErrorSettingLocked));
    // Locked comes first: a bad list gets the same answer.
    EXPECT_EQ((com.get()->*m.put)(refused.Bstr()), ErrorStatus(kErrorSettingLocked));
    EXPECT_EQ(ReadList(com.get(), m), "");
  }
  EXPECT_EQ(com->Disconnect(), S_OK);
  for (const ListMember& m : kLists) {
    Text given(m.accepted);
    EXPECT_EQ((com.get()->*m.put)(given.Bstr()), S_OK) << host::Text(m.name);
  }
}

// The key exchange's results read back as the connection layers record them.
TEST(SecondInterface, NegotiatedNamesReadBackAsRecorded) {
  Second com;
  KeyExchangeNames& names = com.First().Inside().NegotiatedNames();
  names.kexAlgorithm.SetAnsi("curve25519-sha256");
  names.hostKeySha256.SetAnsi("SHA256:abc");
  EXPECT_EQ(com.Read(kTexts[4]), "curve25519-sha256");
  EXPECT_EQ(com.Read(kTexts[3]), "SHA256:abc");
  names.Clear();
  EXPECT_EQ(com.Read(kTexts[4]), "");
}

}  // namespace
}  // namespace bvk::test
