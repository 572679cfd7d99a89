// Connect against a private OpenSSH sshd on loopback: password and public-key logins, every
// host key, CBC cipher and MAC the server shares with the component, what the host sees of
// the exchange (HostFingerprint, CryptoInformation, RemoteIdentification), the server ending
// the session, and a server that starts new key exchanges while traffic flows.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <ostream>
#include <tuple>

#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_sshd.h"
#include "tests/support/peer_tcp.h"

namespace bvk::test {
namespace {

using test::PrintTo;

Settings PasswordLogin(const SshdPeer& sshd) {
  return {.login = sshd.login(), .password = sshd.password()};
}

// The server's identification line as it sends it, without its line end.
std::string IdentificationOf(int port) {
  LoopbackClient client;
  std::string line;
  if (!client.Connect(port) || !client.ReadLine(&line)) return "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The events of a Connect that succeeded, in the order the host sees them.
const std::vector<DISPID> kConnectedEvents = {
    DISPID_EVENT_StateChange,        // Disconnected -> Connecting
    DISPID_EVENT_HostFingerprint,    //
    DISPID_EVENT_CryptoInformation,  //
    DISPID_EVENT_StateChange,        // Connecting -> Connected
    DISPID_EVENT_Connected,
};

TEST(SshdConnect, PasswordLoginBlockingAndNonBlocking) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.Apply(PasswordLogin(*sshd));
    if (blocking) {
      ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
    } else {
      ASSERT_EQ(client.ConnectNonBlocking(sshd->port()), 0) << sshd->log();
    }
    EXPECT_EQ(client.com.State(), Connected);
    EXPECT_EQ(client.com.LastError(), 0);
    EXPECT_EQ(client.Ids(), kConnectedEvents);
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).texts, (std::vector<std::string>{""}));
    EXPECT_EQ(client.sink.events[3].numbers, (std::vector<LONG>{Connecting}));
    ASSERT_NE(client.Connection(), nullptr);
    EXPECT_EQ(client.Connection()->ChannelState(), SessionChannel::kSftpReady);
    EXPECT_EQ(client.com.Get(&IbvkSFTPCom::get_RemoteIdentification),
              IdentificationOf(sshd->port()));
    EXPECT_EQ(client.com->Disconnect(), S_OK);
    EXPECT_EQ(client.com.State(), Disconnected);
  }
}

// sshd with compression switched off offers only "none": the connection runs uncompressed and
// the property says so afterwards.
TEST(SshdConnect, CompressionReadsZeroAfterAServerWithoutZlib) {
  auto sshd = std::make_unique<SshdPeer>();
  ASSERT_TRUE(sshd->Start({.hostKeys = {PeerKeyType::Rsa}, .extraConfig = {"Compression no"}}));
  Client client;
  Settings settings = PasswordLogin(*sshd);
  settings.compression = 6;
  client.Apply(settings);
  ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
  EXPECT_EQ(client.Compression(), 0);
  ASSERT_NE(client.Connection(), nullptr);
  EXPECT_FALSE(client.Connection()->Codec()->OutgoingCompression());
  EXPECT_FALSE(client.Connection()->Codec()->IncomingCompression());
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
}

TEST(SshdConnect, ServerEndingTheSessionDisconnects) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  Client client;
  client.Apply(PasswordLogin(*sshd));
  ASSERT_EQ(client.ConnectNonBlocking(sshd->port()), 0) << sshd->log();
  client.sink.events.clear();
  ASSERT_GE(sshd->EndSessions(), 1);
  ASSERT_TRUE(PumpUntil([&] { return client.Count(DISPID_EVENT_Disconnected) > 0; }, kPumpLimit));
  EXPECT_EQ(client.Ids(),
            (std::vector<DISPID>{DISPID_EVENT_StateChange, DISPID_EVENT_Disconnected}));
  EXPECT_EQ(client.com.State(), Disconnected);
  EXPECT_EQ(client.Connection(), nullptr);
}

// sshd starts a new key exchange every second. Requests keep going out all the while, some of
// them while an exchange is under way: they wait for the client's NEWKEYS and follow it under
// the new keys, and every one is answered. One request is sent from inside each later
// HostFingerprint, the moment when an exchange is surely under way.
TEST(SshdConnect, ServerStartedKeyExchangesKeepTrafficFlowing) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa, "hmac-sha1,hmac-md5", "default 1");
  ASSERT_NE(sshd, nullptr);
  Client client;
  client.Apply(PasswordLogin(*sshd));
  uint64_t sent = 0;
  bool sending = true;
  int eventSends = 0;
  int heldInEvents = 0;
  client.inside = [&](DISPID id) {
    if (id != DISPID_EVENT_HostFingerprint || client.com.State() != Connected || !sending) return;
    client.SendRealPath();
    ++sent;
    ++eventSends;
    heldInEvents += client.Connection()->HeldOutput() > 0;
  };
  ASSERT_EQ(client.ConnectNonBlocking(sshd->port()), 0) << sshd->log();
  SshSession* session = client.Connection();
  ASSERT_NE(session, nullptr);
  SftpPacketStream* stream = client.Stream();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
  while (std::chrono::steady_clock::now() < end && client.Connection() != nullptr) {
    client.SendRealPath();
    ++sent;
    PumpFor(milliseconds(5));
  }
  sending = false;
  ASSERT_TRUE(client.AwaitReplies(sent)) << sshd->log();
  EXPECT_EQ(stream->RepliesDispatched(), sent);
  EXPECT_GE(session->Stats().completedKeyExchanges, 3);
  EXPECT_GE(eventSends, 2);
  EXPECT_EQ(heldInEvents, eventSends);
  EXPECT_EQ(session->HeldOutput(), 0u);
  EXPECT_EQ(client.com.State(), Connected);
  // Each exchange shows the host key again; the ciphers are shown once.
  EXPECT_EQ(client.Count(DISPID_EVENT_HostFingerprint),
            static_cast<size_t>(session->Stats().completedKeyExchanges));
  EXPECT_EQ(client.Count(DISPID_EVENT_CryptoInformation), 1u);
  RecordProperty("HeldMessages", std::to_string(session->Stats().heldMessages));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

// Every host key x every CBC cipher the server has, chosen through Encryption x every MAC.
struct CipherCase {
  const char* name;
  EncryptionsEnum encryption;
  const char* cipher;  // what the client's order picks from sshd's CBC ciphers
};
const CipherCase kCipherCases[] = {
    {"Any", encAny, "aes192-cbc"},       {"TripleDes", enc3DES, "3des-cbc"},
    {"Aes", encAES, "aes192-cbc"},       {"Aes128", encAES128, "aes128-cbc"},
    {"Aes192", encAES192, "aes192-cbc"}, {"Aes256", encAES256, "aes256-cbc"},
};

// The MAC as a string: a const char* would print in test names as its address.
using MatrixCase = std::tuple<PeerKeyType, std::string, CipherCase>;

class SshdMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(SshdMatrix, ConnectsWithTheChosenAlgorithms) {
  auto [hostKey, mac, cipher] = GetParam();
  SshdPeer* sshd = Sshd(hostKey, mac);
  ASSERT_NE(sshd, nullptr);
  Client client;
  Settings settings = PasswordLogin(*sshd);
  settings.encryption = cipher.encryption;
  client.Apply(settings);
  ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
  EXPECT_EQ(client.com.State(), Connected);

  const std::string keyName = KeyTypeName(hostKey);
  EXPECT_EQ(client.Last(DISPID_EVENT_HostFingerprint).texts,
            (std::vector<std::string>{sshd->fingerprint(hostKey)}));
  EXPECT_EQ(client.Last(DISPID_EVENT_CryptoInformation).texts,
            (std::vector<std::string>{"SSH2", IdentificationOf(sshd->port()), cipher.cipher,
                                      cipher.cipher, keyName}));
  ASSERT_NE(client.Connection(), nullptr);
  const SshPacketCodec* codec = client.Connection()->Codec();
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->OutgoingMac().Name(), mac);
  EXPECT_EQ(codec->IncomingMac().Name(), mac);
  EXPECT_EQ(codec->OutgoingCipher().Name(), cipher.cipher);
  // The channel carries SFTP both ways under these keys.
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SshdMatrix,
    ::testing::Combine(::testing::Values(PeerKeyType::Rsa, PeerKeyType::Dss),
                       ::testing::Values(std::string("hmac-sha1"), std::string("hmac-md5")),
                       ::testing::ValuesIn(kCipherCases)),
    [](const ::testing::TestParamInfo<MatrixCase>& info) {
      std::string mac = std::get<1>(info.param);
      return std::string(std::get<0>(info.param) == PeerKeyType::Rsa ? "Rsa" : "Dss") +
             (mac == "hmac-md5" ? "Md5" : "Sha1") + std::get<2>(info.param).name;
    });

// The own form of a PEM key: string type, then the mpints RSA n, e, d, p, q, d mod (p - 1),
// d mod (q - 1), q^-1 mod p, or DSA p, q, g, y, x.
std::string OwnForm(const std::string& pem, PeerKeyType type) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return "";
  static const char* const kRsaParts[] = {
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  static const char* const kDsaParts[] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                          OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY,
                                          OSSL_PKEY_PARAM_PRIV_KEY};
  ByteBuffer own;
  own.PutString(KeyTypeName(type));
  bool rsa = type == PeerKeyType::Rsa;
  size_t count = rsa ? std::size(kRsaParts) : std::size(kDsaParts);
  for (size_t i = 0; i < count; ++i) {
    BIGNUM* part = nullptr;
    if (EVP_PKEY_get_bn_param(key, rsa ? kRsaParts[i] : kDsaParts[i], &part) != 1) {
      EVP_PKEY_free(key);
      return "";
    }
    own.PutMpint(part);
    BN_clear_free(part);
  }
  EVP_PKEY_free(key);
  return std::string(own.View());
}

enum class KeyForm { PemText, PemBytes, OwnBytes };

struct PublicKeyCase {
  const char* name;
  PeerKeyType type;
  KeyForm form;
};

class SshdPublicKey : public ::testing::TestWithParam<PublicKeyCase> {};

TEST_P(SshdPublicKey, LogsInWithTheKey) {
  const PublicKeyCase& c = GetParam();
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  const PeerKey& key = sshd->clientKey(c.type);
  Client client;
  client.Apply({.login = sshd->login(), .authentication = authPubkey});
  switch (c.form) {
    case KeyForm::PemText: {
      Text text(AnsiToWide(key.privatePem));
      ASSERT_EQ(client.com->put_PrivateKey(*text), S_OK);
      break;
    }
    case KeyForm::PemBytes: {
      Bytes bytes(key.privatePem);
      ASSERT_EQ(client.com->put_PrivateKey(*bytes), S_OK);
      break;
    }
    case KeyForm::OwnBytes: {
      std::string own = OwnForm(key.privatePem, c.type);
      ASSERT_FALSE(own.empty());
      Bytes bytes(own);
      ASSERT_EQ(client.com->put_PrivateKey(*bytes), S_OK);
      break;
    }
  }
  // authPubkey permits no other method: a login is the key's.
  ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
  EXPECT_EQ(client.com.State(), Connected);
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SshdPublicKey,
    ::testing::Values(PublicKeyCase{"RsaPemText", PeerKeyType::Rsa, KeyForm::PemText},
                      PublicKeyCase{"RsaPemBytes", PeerKeyType::Rsa, KeyForm::PemBytes},
                      PublicKeyCase{"RsaOwnForm", PeerKeyType::Rsa, KeyForm::OwnBytes},
                      PublicKeyCase{"DsaPemText", PeerKeyType::Dss, KeyForm::PemText},
                      PublicKeyCase{"DsaPemBytes", PeerKeyType::Dss, KeyForm::PemBytes},
                      PublicKeyCase{"DsaOwnForm", PeerKeyType::Dss, KeyForm::OwnBytes}),
    [](const auto& info) { return std::string(info.param.name); });

// Disconnect tells the server: its log shows an orderly end with reason 11, not a reset.
TEST(SshdDisconnect, ServerLogsTheApplicationsDisconnect) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.hostKeys = {PeerKeyType::Rsa}}));
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  ASSERT_EQ(client.ConnectBlocking(sshd.port()), S_OK) << sshd.log();
  EXPECT_EQ(client.com->Disconnect(), S_OK);
  const bool logged = PumpUntil(
      [&] { return sshd.log().find("Received disconnect from 127.0.0.1") != std::string::npos; },
      milliseconds(5000));
  EXPECT_TRUE(logged) << sshd.log();
  EXPECT_NE(sshd.log().find(":11: disconnected by application"), std::string::npos) << sshd.log();
}

}  // namespace
}  // namespace bvk::test
