// Connect through proxies to a private sshd: real proxies (dante, microsocks, ssh -D,
// tinyproxy, squid, socat) for every proxy type with an SFTP round trip and their refusals;
// scripted proxies for what real ones do not do (replies split at every byte, the server's
// identification in the same segment as the proxy's reply, garbage, silence, a close in the
// middle of the handshake); and the exact NTLM answer to a fixed challenge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/listener.h"
#include "tests/support/peer_proxy.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {
namespace {

using test::PrintTo;

// A case that names a proxy login starts its proxy with this pair. The wrong-password cases send
// the same login with "wrong", so the password is the only thing the proxy can object to.
constexpr const char* kProxyLogin = "bvkproxy";
constexpr const char* kProxyPassword = "proxy-secret";

// Each field has a default, so a designated initializer names only what a case changes. An empty
// login and password stand for a client without proxy credentials.
struct ProxySetup {
  ProxyTypes type = ProxyNone;
  int port = 0;
  std::string login{};
  std::string password{};
  std::string hostname = "127.0.0.1";
};

// Writes all five properties, the empty ones too, so nothing set earlier on the client survives.
// The setters must return S_OK even for values no connection can use, such as type 7, an empty
// host name or a 256-character login: the tests expect those errors from Connect.
void ApplyProxy(Client& client, const ProxySetup& proxy) {
  Text host(AnsiToWide(proxy.hostname)), login(AnsiToWide(proxy.login)),
      password(AnsiToWide(proxy.password));
  EXPECT_EQ(client.com->put_ProxyType(proxy.type), S_OK);
  EXPECT_EQ(client.com->put_ProxyHostname(host.Bstr()), S_OK);
  EXPECT_EQ(client.com->put_ProxyPort(proxy.port), S_OK);
  EXPECT_EQ(client.com->put_ProxyLogin(login.Bstr()), S_OK);
  EXPECT_EQ(client.com->put_ProxyPassword(password.Bstr()), S_OK);
}

// Connect to `host`:`port` in either mode; the code the attempt ended with (0: connected).
LONG ConnectThrough(Client& client, const std::string& host, int port, bool blocking) {
  client.com->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
  Text target(AnsiToWide(host));
  HRESULT hr = client.com->Connect(*target, Long(port));
  // The result is taken from LastError and not from the HRESULT, so both modes yield the same
  // plain code and a case can state one expected value for either.
  if (blocking) return hr == S_OK ? 0 : client.com.LastError();
  // A non-blocking Connect can also fail before it returns. The code is then read at once, without
  // waiting for an event.
  if (hr != S_OK) return client.com.LastError();
  // Connected is raised for a failed attempt as well, with the code in it, so this one wait covers
  // both outcomes. It counts the events received so far, so the client must not hold a Connected
  // event from an earlier attempt.
  if (!PumpUntil([&] { return client.Count(DISPID_EVENT_Connected) > 0; }, kPumpLimit)) {
    return Client::kNoEvent;
  }
  // The event's first number is the code of the attempt, 0 on success.
  return client.Last(DISPID_EVENT_Connected).numbers.at(0);
}

// A file written and read back through the tunnel.
void RoundTrip(Client& client, SshdPeer& sshd, const std::string& name) {
  // The client may have connected in non-blocking mode. Blocking mode makes the results of PutData
  // and GetData final when they return, so the checks after them need no event pump.
  client.com->put_Blocking(VARIANT_TRUE);
  std::string remote = sshd.RootPath(name);
  Text path(AnsiToWide(remote)), data(u"through the proxy");
  ASSERT_EQ(client.com->PutData(data.Bstr(), *path), S_OK) << client.com.LastError();
  // Reads the file from the server's side and not through the client, so an upload fault cannot be
  // hidden by a matching fault in the download.
  EXPECT_EQ(sshd.ReadRootFile(name), "through the proxy");
  ASSERT_EQ(client.com->GetData(*path), S_OK) << client.com.LastError();
  // GetData leaves the content it fetched in ListItem.
  EXPECT_EQ(client.com.Get(&IbvkSFTPCom::get_ListItem), "through the proxy");
}

// The events of a Connect that succeeded, and of an attempt that failed, in the order the
// host sees them.
const std::vector<DISPID> kConnectedEvents = {
    DISPID_EVENT_StateChange,        // Disconnected -> Connecting
    DISPID_EVENT_HostFingerprint,    //
    DISPID_EVENT_CryptoInformation,  //
    DISPID_EVENT_StateChange,        // Connecting -> Connected
    DISPID_EVENT_Connected,
};
// There is no HostFingerprint or CryptoInformation here, so the list fits only attempts that end
// before the SSH key exchange has shown the server's key. Tests compare the whole sequence, so an
// extra or repeated event fails them too.
const std::vector<DISPID> kFailedEvents = {
    DISPID_EVENT_StateChange,  // Disconnected -> Connecting
    DISPID_EVENT_Connected,    // with the code
    DISPID_EVENT_Disconnected,
    DISPID_EVENT_StateChange,  // Connecting -> Disconnected
};

SshdPeer& SharedSshd() {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  if (sshd == nullptr) ADD_FAILURE() << "no sshd";
  return *sshd;
}

// ---------------------------------------------------------------------------------------------
// Real proxies
// ---------------------------------------------------------------------------------------------

struct RealCase {
  // Serves as the test's name and as part of the remote file's name. GoogleTest needs it to be
  // unique within the suite and made of letters, digits and underscores. The cases are filled in
  // by position, so a new field belongs at the end of the struct.
  const char* name;
  ProxyKind kind;
  ProxyTypes type;
  std::string proxyLogin{};   // what the proxy requires
  std::string clientLogin{};  // what the component sends
  std::string clientPassword{};
  std::string host = "127.0.0.1";  // the server's name as the component gives it
  bool blocking = true;
  LONG code = 0;  // how the attempt ends
};

class RealProxies : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealProxies, ConnectAndRoundTripOrRefuse) {
  const RealCase& c = GetParam();
  SshdPeer& sshd = SharedSshd();
  ProxyPeer proxy;
  // The proxy gets a password only when the case requires a login. The SSH login and key are there
  // for the ssh -D proxy, which has to log in to the server itself before it can forward anything;
  // they are passed for every kind alike.
  ASSERT_TRUE(proxy.Start({.kind = c.kind,
                           .login = c.proxyLogin,
                           .password = c.proxyLogin.empty() ? "" : kProxyPassword,
                           .targetPort = sshd.port(),
                           .sshLogin = sshd.login(),
                           .sshKey = sshd.clientKey(PeerKeyType::Rsa).privatePath}));
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  ApplyProxy(
      client,
      {.type = c.type, .port = proxy.port(), .login = c.clientLogin, .password = c.clientPassword});
  LONG code = ConnectThrough(client, c.host, sshd.port(), c.blocking);
  // An unexpected code stops the test here, because the checks below depend on how the attempt
  // ended. Both logs are printed, since either the proxy or the server may have caused the
  // failure.
  ASSERT_EQ(code, c.code) << "proxy log:\n" << proxy.log() << "\nsshd log:\n" << sshd.log();
  if (c.code == 0) {
    EXPECT_EQ(client.com.State(), Connected);
    // The same list as for the scripted proxies: going through a proxy adds no event of its own.
    EXPECT_EQ(client.Ids(), kConnectedEvents);
    // The eight characters show that the identification was read from the SSH server and that no
    // leftover byte of the proxy's reply got in front of it.
    EXPECT_EQ(client.com.Get(&IbvkSFTPCom::get_RemoteIdentification).substr(0, 8), "SSH-2.0-");
    // The case name keeps the files apart, so content left by one case cannot satisfy the read of
    // another.
    RoundTrip(client, sshd, std::string("proxy-") + c.name);
    EXPECT_EQ(client.com->Disconnect(), S_OK);
  } else {
    EXPECT_EQ(client.com.State(), Disconnected);
    EXPECT_EQ(client.Ids(), kFailedEvents);
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).texts.at(0), ErrorTableText(c.code));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, RealProxies,
    ::testing::Values(
        RealCase{"dante_socks4", ProxyKind::DanteSocks, ProxySocks4},
        RealCase{"dante_socks5", ProxyKind::DanteSocks, ProxySocks5, "", "", "", "127.0.0.1",
                 false},
        RealCase{"dante_socks5_password", ProxyKind::DantePassword, ProxySocks5, kProxyLogin,
                 kProxyLogin, kProxyPassword},
        RealCase{"dante_socks5_wrong_password", ProxyKind::DantePassword, ProxySocks5, kProxyLogin,
                 kProxyLogin, "wrong", "127.0.0.1", true, kErrorProxyRejected},
        RealCase{"dante_socks5_no_credentials", ProxyKind::DantePassword, ProxySocks5, kProxyLogin,
                 "", "", "127.0.0.1", false, kErrorProxyRejected},
        RealCase{"dante_refuses_socks4a", ProxyKind::DanteSocks, ProxySocks4a, "", "", "",
                 "127.0.0.1", false, kErrorProxyRejected},
        RealCase{"microsocks_socks5", ProxyKind::Microsocks, ProxySocks5},
        RealCase{"microsocks_socks5_password", ProxyKind::Microsocks, ProxySocks5, kProxyLogin,
                 kProxyLogin, kProxyPassword, "127.0.0.1", false},
        RealCase{"microsocks_wrong_password", ProxyKind::Microsocks, ProxySocks5, kProxyLogin,
                 kProxyLogin, "wrong", "127.0.0.1", true, kErrorProxyRejected},
        // A SOCKS5-only proxy answers a SOCKS4 request with 05 FF and closes: the second byte
        // is a refusal, whatever is missing behind it.
        RealCase{"microsocks_refuses_socks4", ProxyKind::Microsocks, ProxySocks4, "", "", "",
                 "127.0.0.1", true, kErrorProxyRejected},
        RealCase{"ssh_dynamic_socks4", ProxyKind::SshDynamic, ProxySocks4},
        RealCase{"ssh_dynamic_socks4a_by_name", ProxyKind::SshDynamic, ProxySocks4a, "", "", "",
                 "localhost"},
        RealCase{"ssh_dynamic_socks5_by_name", ProxyKind::SshDynamic, ProxySocks5, "", "", "",
                 "localhost", false},
        RealCase{"tinyproxy_connect", ProxyKind::Tinyproxy, ProxyWEBStandard},
        RealCase{"tinyproxy_basic", ProxyKind::Tinyproxy, ProxyWEBStandard, kProxyLogin,
                 kProxyLogin, kProxyPassword, "127.0.0.1", false},
        RealCase{"tinyproxy_no_credentials", ProxyKind::Tinyproxy, ProxyWEBStandard, kProxyLogin,
                 "", "", "127.0.0.1", true, kErrorProxyRejected},
        RealCase{"tinyproxy_wrong_password", ProxyKind::Tinyproxy, ProxyWEBStandard, kProxyLogin,
                 kProxyLogin, "wrong", "127.0.0.1", false, kErrorProxyRejected},
        RealCase{"squid_basic", ProxyKind::SquidBasic, ProxyWEBStandard, kProxyLogin, kProxyLogin,
                 kProxyPassword},
        RealCase{"squid_basic_wrong_password", ProxyKind::SquidBasic, ProxyWEBStandard, kProxyLogin,
                 kProxyLogin, "wrong", "127.0.0.1", true, kErrorProxyRejected},
        RealCase{"squid_ntlm", ProxyKind::SquidNtlm, ProxyWEBNtlmAuth, "", "DOMAIN\\someone",
                 "anything", "127.0.0.1", false},
        RealCase{"socat_relay", ProxyKind::SocatRelay, ProxyRelay}),
    [](const ::testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

// The proxy reaches nothing at the destination: its refusal ends the attempt.
TEST(RealProxyFailures, DestinationRefusedBehindTheProxy) {
  RefusingPort nowhere;
  ProxyPeer proxy;
  ASSERT_TRUE(proxy.Start({.kind = ProxyKind::DanteSocks}));
  // One proxy serves both versions, with a new client for each. SOCKS4 and SOCKS5 report a refusal
  // with different reply codes, but the component must turn both into the same error.
  for (ProxyTypes type : {ProxySocks4, ProxySocks5}) {
    Client client;
    client.Apply({.login = "someone", .password = "x"});
    ApplyProxy(client, {.type = type, .port = proxy.port()});
    EXPECT_EQ(ConnectThrough(client, "127.0.0.1", nowhere.Port(), true), kErrorProxyRejected)
        << proxy.log();
  }
}

// ---------------------------------------------------------------------------------------------
// What no connection to a proxy can fix
// ---------------------------------------------------------------------------------------------

TEST(ProxyConnect, FailuresBeforeOrAtTheConnectToTheProxy) {
  RefusingPort refusing;
  struct Case {
    const char* name;
    ProxySetup proxy;
    LONG code;
  };
  // 10061 is the Winsock code for a refused connection, here by the proxy's own port. The unknown
  // type and the long login point at that same refusing port, so a check made only after
  // connecting would show up as 10061 instead of the expected code. SOCKS5 stores the login's
  // length in one byte, at most 255, so 256 characters is the first length that cannot be sent.
  const Case cases[] = {
      {"unreachable proxy", {.type = ProxySocks5, .port = refusing.Port()}, 10061},
      {"no proxy host name",
       {.type = ProxyWEBStandard, .port = 1, .hostname = ""},
       kErrorNoProxyHostname},
      {"unknown proxy type",
       {.type = static_cast<ProxyTypes>(7), .port = refusing.Port()},
       kErrorUnknownProxyType},
      {"login too long for SOCKS5",
       {.type = ProxySocks5, .port = refusing.Port(), .login = std::string(256, 'u')},
       kErrorProxyTextUnfit},
  };
  for (const Case& c : cases) {
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (blocking ? " blocking" : " non-blocking"));
      Client client;
      client.Apply({.login = "someone", .password = "x"});
      ApplyProxy(client, c.proxy);
      EXPECT_EQ(ConnectThrough(client, "127.0.0.1", 22, blocking), c.code);
      EXPECT_EQ(client.com.State(), Disconnected);
      // In non-blocking mode the code compared above may come from the Connected event; this makes
      // sure that LastError holds the same one.
      EXPECT_EQ(client.com.LastError(), c.code);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scripted proxies
// ---------------------------------------------------------------------------------------------

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte of 0x80 or more in a signed char would be negative, and the
  // shift would give an index outside the digits. Byte 90 gives 90 >> 4 = 5 and 90 & 15 = 10, so
  // "5a".
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Builds one JSON step for the scripted proxy. Hex lets a reply hold NUL and control bytes without
// JSON escaping: Send(Bytes({5, 0}), 1, 5) becomes {"send": "0500", "split": 1, "delay_ms": 5}.
// Split 1 is for replies that arrive byte by byte; the default 0 leaves the reply whole.
std::string Send(std::string_view bytes, int split = 0, int delayMs = 0) {
  return "{\"send\": \"" + Hex(bytes) + "\", \"split\": " + std::to_string(split) +
         ", \"delay_ms\": " + std::to_string(delayMs) + "}";
}

// Builds the string byte by byte because the replies contain zeros, at which a plain string
// literal would be cut off.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Filled in by position like RealCase, but non-blocking unless a case says otherwise.
struct ScriptCase {
  const char* name;
  ProxyTypes type;
  std::string steps;  // JSON list
  LONG code = 0;
  std::string login{};
  std::string password{};
  std::string event{};  // a line the proxy must have logged
  bool blocking = false;
};

class ScriptedProxies : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedProxies, ConnectOrFail) {
  const ScriptCase& c = GetParam();
  SshdPeer& sshd = SharedSshd();
  ScriptedProxy proxy;
  ASSERT_TRUE(proxy.Start(c.steps, sshd.port()));
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  // The silent proxy can end only by timeout, so that case gets a short one; the others keep the
  // normal limit so that a slow run does not fail them.
  client.com->put_Timeout(c.code == kErrorTimeout ? 2 : kTimeoutSeconds);
  Text workstation(u"COMPUTER");
  // The NTLM scripts expect this workstation name. It has to be set explicitly, or the answer
  // would depend on the machine the test runs on.
  client.com->put_MyHostname(workstation.Bstr());
  ApplyProxy(client,
             {.type = c.type, .port = proxy.port(), .login = c.login, .password = c.password});
  LONG code = ConnectThrough(client, "127.0.0.1", sshd.port(), c.blocking);
  ASSERT_EQ(code, c.code) << proxy.log();
  if (c.code == 0) {
    EXPECT_EQ(client.Ids(), kConnectedEvents);
    RoundTrip(client, sshd, std::string("scripted-") + c.name);
  } else if (c.code > 0) {
    EXPECT_EQ(client.Ids(), kFailedEvents);
  }
  // Checked after success and failure alike. For NTLM the log line tells which parts of the answer
  // matched, which the resulting code alone cannot show.
  if (!c.event.empty()) {
    EXPECT_THAT(proxy.events(), ::testing::Contains(c.event));
  }
}

// This count has to follow the length of the client's greeting: if the client offers other
// methods, change it here for all SOCKS5 scripts.
const std::string kSocks5Greeting = "{\"read\": 7}";
// The CONNECT request for "127.0.0.1": 5 1 0 3 9 "127.0.0.1" port.
const std::string kSocks5ConnectRequest = "{\"read\": 16}";
// Stands before the Send of the proxy's final reply, so that the server's identification goes out
// right behind that reply. The client must stop exactly at the reply's end and pass the rest on to
// SSH.
const std::string kIdent = "{\"ident\": true}";
const std::string kRelay = "{\"relay\": true}";

std::string Steps(std::initializer_list<std::string> steps) {
  // The opening bracket doubles as the marker for the separator: a size of 1 means that no step
  // has been added yet. Two steps a and b give "[a, b]", and none give "[]".
  std::string out = "[";
  for (const std::string& s : steps) out += (out.size() > 1 ? ", " : "") + s;
  return out + "]";
}

// The Proxy-agent header contains "SSH-" on purpose for the parser: the tunnel starts after the
// blank line, not at the first text that looks like an SSH identification.
const std::string kHttpOk =
    "HTTP/1.1 200 Connection established\r\nProxy-agent: "
    "SSH-aware-relay/2.0\r\nVia: 1.1 x\r\n\r\n";

// A SOCKS5 reply's length depends on its address type: 4 + 4 + 2 = 10 bytes for IPv4 (1), 4 + 1 +
// 9 + 2 = 16 for "localhost" (3), 4 + 16 + 2 = 22 for IPv6 (4). With the identification right
// behind it, a wrong length loses or adds bytes. The 70,000 characters without a line end must be
// refused although the status was 200. "Passwort" changes only the password, so just the two NTLM
// responses may differ while user, domain and workstation still match.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedProxies,
    ::testing::Values(
        ScriptCase{
            "socks4_split_with_ident", ProxySocks4,
            Steps({"{\"read\": 9}", kIdent, Send(Bytes({0, 90, 0, 0, 0, 0, 0, 0}), 1, 5), kRelay})},
        ScriptCase{"socks5_ipv4_with_ident", ProxySocks5,
                   Steps({kSocks5Greeting, Send(Bytes({5, 0}), 1, 5), kSocks5ConnectRequest, kIdent,
                          Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 22})), kRelay})},
        ScriptCase{
            "socks5_domain_with_ident", ProxySocks5,
            Steps({kSocks5Greeting, Send(Bytes({5, 0})), kSocks5ConnectRequest, kIdent,
                   Send(Bytes({5, 0, 0, 3, 9}) + "localhost" + Bytes({0, 22}), 1, 3), kRelay})},
        ScriptCase{
            "socks5_ipv6_with_ident", ProxySocks5,
            Steps({kSocks5Greeting, Send(Bytes({5, 0})), kSocks5ConnectRequest, kIdent,
                   Send(Bytes({5, 0, 0, 4}) + std::string(15, '\0') + Bytes({1, 0, 22})), kRelay})},
        ScriptCase{"socks5_unusable_method_fails_at_once", ProxySocks5,
                   Steps({kSocks5Greeting, Send(Bytes({5, 3})), "{\"silent\": true}"}),
                   kErrorProxyClosed},
        ScriptCase{"socks5_closes_mid_handshake", ProxySocks5,
                   Steps({kSocks5Greeting, Send(Bytes({5})), "{\"close\": true}"}),
                   kErrorProxyClosed},
        ScriptCase{"socks5_silent", ProxySocks5, Steps({kSocks5Greeting, "{\"silent\": true}"}),
                   kErrorTimeout},
        ScriptCase{"http_split_every_byte_with_ident", ProxyWEBStandard,
                   Steps({"{\"read_header\": true}", kIdent, Send(kHttpOk, 1, 2), kRelay})},
        ScriptCase{"http_reply_and_ident_in_one_segment", ProxyWEBStandard,
                   Steps({"{\"read_header\": true}", kIdent, Send(kHttpOk), kRelay})},
        ScriptCase{"http_garbage", ProxyWEBStandard,
                   Steps({"{\"read_header\": true}", Send("\x16\x03\x01 garbage\r\n\r\n"),
                          "{\"silent\": true}"}),
                   kErrorProxyRejected},
        ScriptCase{
            "http_endless_header", ProxyWEBStandard,
            Steps({"{\"read_header\": true}", Send("HTTP/1.0 200 OK\r\n" + std::string(70000, 'x')),
                   "{\"silent\": true}"}),
            kErrorProxyRejected},
        ScriptCase{
            "http_closes_mid_reply", ProxyWEBStandard,
            Steps({"{\"read_header\": true}", Send("HTTP/1.0 200 OK\r\n"), "{\"close\": true}"}),
            kErrorProxyClosed},
        // Once the tunnel is open a close is the SSH connection's own, not the proxy's: here
        // it comes before the server said anything, an orderly close during the log-in (10058).
        ScriptCase{"http_closes_after_the_tunnel_opened", ProxyWEBStandard,
                   // The client's identification follows the tunnel at once; it is read
                   // first, so that the close is an orderly one and not a reset.
                   Steps({"{\"read_header\": true}", Send("HTTP/1.0 200 OK\r\n\r\n"),
                          "{\"read\": 17}", "{\"close\": true}"}),
                   10058, "", "", "", true},
        ScriptCase{"ntlm_fixed_challenge", ProxyWEBNtlmAuth,
                   Steps({"{\"ntlm\": {\"user\": \"User\", \"domain\": \"Domain\", "
                          "\"workstation\": \"COMPUTER\"}}",
                          kRelay}),
                   0, "Domain\\User", "Password", "ntlm ok"},
        ScriptCase{"ntlm_wrong_password_refused", ProxyWEBNtlmAuth,
                   Steps({"{\"ntlm\": {\"user\": \"User\", \"domain\": \"Domain\", "
                          "\"workstation\": \"COMPUTER\"}}",
                          kRelay}),
                   kErrorProxyRejected, "Domain\\User", "Passwort",
                   "ntlm mismatch lm-response,nt-response"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
