// The component as a host drives it against a real server: settings, Connect in either mode,
// the events it delivers (recorded late-bound through the connection point), and a few
// looks at the connection object for what no property shows (the MAC, compression, the
// number of key exchanges, SFTP replies).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "component/errors.h"
#include "component/server_connection.h"
#include "sftp/sftp_packet_stream.h"
#include "tests/component/component_host.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {

using std::chrono::milliseconds;

// Every wait of these tests ends: the component's own Timeout bounds a blocking Connect, and
// the pumping below is bounded too.
constexpr SHORT kTimeoutSeconds = 20;
constexpr milliseconds kPumpLimit(25000);

struct Settings {
  std::string login{};
  std::string password{};
  AuthenticationsEnum authentication = authPassword;
  EncryptionsEnum encryption = encAny;
  SHORT compression = 0;
};

// One sshd per set of options that matter here, started on first use and shared by the tests
// of the program: the component prefers hmac-sha1, so hmac-md5 needs a server that offers only
// it, and the client takes ssh-rsa whenever it is offered.
inline SshdPeer* Sshd(PeerKeyType hostKey, const std::string& macs = "hmac-sha1,hmac-md5",
                      const std::string& rekeyLimit = "") {
  static std::map<std::tuple<PeerKeyType, std::string, std::string>, std::unique_ptr<SshdPeer>>
      servers;
  auto& slot = servers[{hostKey, macs, rekeyLimit}];
  if (!slot) {
    auto server = std::make_unique<SshdPeer>();
    if (!server->Start({.hostKeys = {hostKey}, .macs = macs, .rekeyLimit = rekeyLimit})) {
      return nullptr;
    }
    slot = std::move(server);
  }
  return slot.get();
}

// The description of the thread's error information, taken (and so cleared).
inline std::string TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "";
  BSTR text = nullptr;
  std::string description;
  if (SUCCEEDED(info->GetDescription(&text))) description = Take(text);
  info->Release();
  return description;
}

// A byte-array variant that frees its array.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) {
    VariantInit(&value_);
    value_.vt = VT_ARRAY | VT_UI1;
    value_.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(value_.parray, &data);
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
    SafeArrayUnaccessData(value_.parray);
  }
  ~Bytes() { VariantClear(&value_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

// The events this host answers: HostFingerprint and CryptoInformation accept unless told
// otherwise; LoginChallenge answers through `challenge` when it is set.
class Client {
 public:
  bool declineFingerprint = false;
  bool declineCrypto = false;
  std::function<std::string(const std::string& prompt, const std::string& given)> challenge;
  // Runs inside every event, after it was answered.
  std::function<void(DISPID)> inside;

  Client() : attached_(com.get(), &sink) {
    sink.onEvent = [this](DISPID id, DISPPARAMS* params) { Answer(id, params); };
    com->put_Timeout(kTimeoutSeconds);
  }

  void Apply(const Settings& settings) {
    Text login(AnsiToWide(settings.login)), password(AnsiToWide(settings.password));
    EXPECT_EQ(com->put_Login(login.Bstr()), S_OK);
    EXPECT_EQ(com->put_Password(password.Bstr()), S_OK);
    EXPECT_EQ(com->put_Authentication(settings.authentication), S_OK);
    EXPECT_EQ(com->put_Encryption(settings.encryption), S_OK);
    EXPECT_EQ(com->put_Compression(settings.compression), S_OK);
  }

  // Blocking Connect; the call's result.
  HRESULT ConnectBlocking(int port) {
    com->put_Blocking(VARIANT_TRUE);
    Text host(u"127.0.0.1");
    return com->Connect(*host, Long(port));
  }

  // Non-blocking Connect, then pumping until Connected arrives; the code it carried, or
  // `kNoEvent` when the call failed at once or nothing came in time.
  static constexpr LONG kNoEvent = -100000;
  LONG ConnectNonBlocking(int port) {
    com->put_Blocking(VARIANT_FALSE);
    Text host(u"127.0.0.1");
    if (com->Connect(*host, Long(port)) != S_OK) return kNoEvent;
    if (!PumpUntil([&] { return Count(DISPID_EVENT_Connected) > 0; }, kPumpLimit)) return kNoEvent;
    return Last(DISPID_EVENT_Connected).numbers.at(0);
  }

  size_t Count(DISPID id) const {
    size_t n = 0;
    for (const Received& entry : sink.events) n += entry.id == id;
    return n;
  }
  const Received& Last(DISPID id) const {
    for (auto it = sink.events.rbegin(); it != sink.events.rend(); ++it) {
      if (it->id == id) return *it;
    }
    static const Received none;
    ADD_FAILURE() << "no event " << id;
    return none;
  }
  std::vector<DISPID> Ids() const { return sink.Ids(); }

  SshSession* Connection() const {
    ServerConnection* connection = com.Inside().Connection();
    return connection != nullptr ? &connection->Session() : nullptr;
  }
  SftpPacketStream* Stream() const { return com.Inside().SftpStream(); }
  // Lets go of every reference this host holds, as a host does that drops the component.
  void ReleaseComponent() {
    attached_.DropPoint();
    com.Reset();
  }
  SHORT Compression() const {
    SHORT value = -1;
    com->get_Compression(&value);
    return value;
  }

  // An SFTP request the server answers at once (REALPATH), sent on the channel.
  void SendRealPath(std::string_view path = ".") {
    ByteBuffer packet;
    packet.PutUint32(1 + 4 + 4 + static_cast<uint32_t>(path.size()));
    packet.PutByte(kFxpRealPath);
    packet.PutUint32(++requestId_);
    packet.PutString(path);
    ASSERT_NE(Connection(), nullptr);
    EXPECT_TRUE(Connection()->QueueOutput(packet.Data(), packet.Length()));
  }
  // Pumps until `count` SFTP replies (beyond the VERSION) have arrived; whether they did.
  bool AwaitReplies(uint64_t count) {
    return PumpUntil(
               [&] {
                 return Connection() == nullptr ||
                        com.Inside().SftpStream()->RepliesDispatched() >= count;
               },
               kPumpLimit) &&
           Connection() != nullptr;
  }

  ComponentRef com;
  RecordingSink sink;

 private:
  static constexpr uint8_t kFxpRealPath = 16;

  void Answer(DISPID id, DISPPARAMS* params) {
    // The last argument comes first: Accept and Response are rgvarg[0].
    if (id == DISPID_EVENT_HostFingerprint && declineFingerprint) {
      *params->rgvarg[0].pboolVal = VARIANT_FALSE;
    }
    if (id == DISPID_EVENT_CryptoInformation && declineCrypto) {
      *params->rgvarg[0].pboolVal = VARIANT_FALSE;
    }
    if (id == DISPID_EVENT_LoginChallenge && challenge) {
      BSTR* response = params->rgvarg[0].pbstrVal;
      std::string answer = challenge(WideToAnsi(params->rgvarg[1].bstrVal), WideToAnsi(*response));
      SysFreeString(*response);
      *response = AllocBstrFromAnsi(answer);
    }
    if (inside) inside(id);
  }

  Attachment attached_;
  uint32_t requestId_ = 0;
};

}  // namespace bvk::test
