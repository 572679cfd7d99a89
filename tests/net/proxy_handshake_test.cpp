// The proxy handshakes over bytes: the requests they send, and the replies they read whole or
// split at every byte, with the server's bytes behind the reply left for the SSH session.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "component/errors.h"
#include "net/http_connect.h"
#include "net/ntlm.h"
#include "net/socks.h"

namespace bvk {
namespace {

using Status = ProxyHandshake::Status;
// Runs the SOCKS4, SOCKS5 and HTTP CONNECT handshakes without a socket: a test prepares one, lets
// Start write the first request into a buffer, and plays the proxy by feeding it a prepared reply.
// FeedInPieces does the feeding and gathers status, error, later requests and leftover bytes in an
// Outcome. This text is appended to most replies, so that a handshake which takes too much or too
// little of its reply shows up in the leftover. Tables of cases are repeated with several piece
// sizes, because the result must not depend on how the bytes were split.
constexpr std::string_view kServerBytes = "SSH-2.0-OpenSSH_9.2\r\n";

std::string Take(ByteBuffer& output) {
  // Copied before the reset, as the view refers to the buffer's own bytes. After the call the
  // buffer holds only what is written next.
  std::string bytes(output.View());
  output.Reset();
  return bytes;
}

// What a handshake did with one reply fed in pieces of `piece` bytes (0: all at once).
struct Outcome {
  Status status = Status::kNeedMore;
  int error = 0;
  std::string sent;   // everything sent after the first request
  std::string after;  // the bytes the handshake did not take
};

// Feeds the reply until the handshake opens, fails or the bytes run out. The handshake must have
// been started, with its first request in another buffer, or that request would be missing from
// what the caller compares.
Outcome FeedInPieces(ProxyHandshake& handshake, std::string_view reply, size_t piece) {
  Outcome outcome;
  ByteBuffer output;
  size_t at = 0;
  while (at < reply.size() && handshake.status() == Status::kNeedMore) {
    // substr shortens the last piece to what is left.
    std::string_view chunk = reply.substr(at, piece == 0 ? reply.size() : piece);
    size_t consumed = 0;
    outcome.status = handshake.Feed(chunk, consumed, output);
    EXPECT_LE(consumed, chunk.size());
    if (outcome.status != Status::kNeedMore) {
      EXPECT_TRUE(outcome.status == Status::kFailed || consumed <= chunk.size());
      // Covers the untaken rest of this piece and the pieces never fed. With an 8-byte reply in
      // pieces of 3, the third piece starts at 6, two of its bytes are consumed, and the leftover
      // begins at 8.
      outcome.after = std::string(reply.substr(at + consumed));
    } else {
      EXPECT_EQ(consumed, chunk.size()) << "a handshake that needs more takes all it is given";
    }
    at += chunk.size();
  }
  // Asked of the handshake itself, so the outcome is also right when the loop never ran because
  // the reply was empty.
  outcome.status = handshake.status();
  outcome.error = handshake.error();
  // The buffer is not emptied between pieces, so this holds the later requests joined together in
  // order.
  outcome.sent = Take(output);
  return outcome;
}

// Takes int so that values such as 0x80 and 0xFF can stand in the braces without a narrowing
// error, and zero bytes are kept as data.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// ---------------------------------------------------------------------------------------------
// SOCKS4 and SOCKS4a
// ---------------------------------------------------------------------------------------------

TEST(Socks4, RequestsForBothForms) {
  ByteBuffer output;
  Socks4Handshake socks4;
  ASSERT_TRUE(socks4.Prepare(50000, {127, 0, 0, 1}, ""));
  socks4.Start(output);
  // The port goes out high byte first: 50000 is 0xC350. The last zero ends the empty login.
  EXPECT_EQ(Take(output), Bytes({4, 1, 0xC3, 0x50, 127, 0, 0, 1, 0}));  // 9 bytes, no login

  Socks4Handshake socks4a;
  ASSERT_TRUE(socks4a.Prepare(22, Socks4Handshake::kSocks4aAddress, "bob", "example.test"));
  socks4a.Start(output);
  EXPECT_EQ(Take(output), Bytes({4, 1, 0, 22, 0, 0, 0, 1}) + "bob" + std::string(1, '\0') +
                              "example.test" + std::string(1, '\0'));

  // Too long for the request, or a zero byte that would cut a field short.
  Socks4Handshake refused;
  // The request may be 1024 bytes long: 8 fixed bytes, 1015 of login and its zero just fit, and
  // 1016 do not.
  EXPECT_FALSE(refused.Prepare(22, {1, 2, 3, 4}, std::string(1016, 'a')));
  EXPECT_TRUE(refused.Prepare(22, {1, 2, 3, 4}, std::string(1015, 'a')));
  EXPECT_FALSE(refused.Prepare(22, {1, 2, 3, 4}, std::string("a\0b", 3)));
  EXPECT_FALSE(refused.Prepare(22, Socks4Handshake::kSocks4aAddress, "", std::string(1015, 'h')));
  // The second zero costs a byte, so here 8 + 1 + 1014 + 1 = 1024 is the most. The object also
  // shows that a refused Prepare can be followed by an accepted one.
  EXPECT_TRUE(refused.Prepare(22, Socks4Handshake::kSocks4aAddress, "", std::string(1014, 'h')));
}

TEST(Socks4, RepliesAtEverySplit) {
  struct Case {
    const char* name;
    std::string reply;
    Status status;
    int error;
  };
  // The garbage row has exactly the 8 bytes of a reply, so it is turned down for its contents and
  // not for its length.
  const Case cases[] = {
      {"granted", Bytes({0, 90, 0, 22, 127, 0, 0, 1}), Status::kOpen, 0},
      {"rejected", Bytes({0, 91, 0, 0, 0, 0, 0, 0}), Status::kFailed, kErrorProxyRejected},
      {"garbage", "HTTP/1.0", Status::kFailed, kErrorProxyRejected},
  };
  for (const Case& c : cases) {
    // Pieces of 3 do not divide the 8-byte reply, so one piece carries both its end and the
    // server's first byte.
    for (size_t piece : {0, 1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      Socks4Handshake socks;
      ASSERT_TRUE(socks.Prepare(22, {127, 0, 0, 1}, ""));
      ByteBuffer output;
      socks.Start(output);
      Outcome outcome = FeedInPieces(socks, c.reply + std::string(kServerBytes), piece);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.error, c.error);
      if (c.status == Status::kOpen) {
        EXPECT_EQ(outcome.after, kServerBytes);
      }
    }
  }
  Socks4Handshake socks;
  ASSERT_TRUE(socks.Prepare(22, {127, 0, 0, 1}, ""));
  ByteBuffer output;
  socks.Start(output);
  // Three bytes of a granted reply must not be judged yet, although the code 90 is already among
  // them.
  EXPECT_EQ(FeedInPieces(socks, Bytes({0, 90, 0}), 0).status, Status::kNeedMore);
}

// ---------------------------------------------------------------------------------------------
// SOCKS5
// ---------------------------------------------------------------------------------------------

const std::string kGreeting = Bytes({5, 5, 0, 1, 2, 3, 0x80});
// Address type 3 sends the name itself, preceded by its length of 9, so the proxy does the lookup.
const std::string kConnectRequest =
    Bytes({5, 1, 0, 3, 9}) + "localhost" + Bytes({0xC3, 0x50});  // port 50000

TEST(Socks5, ExchangesAtEverySplit) {
  struct Case {
    const char* name;
    std::string login, password;
    std::string reply;  // everything the proxy says, the server's bytes excluded
    Status status;
    int error;
    std::string sent;  // what goes out after the greeting
  };
  // The three granted replies differ in length, 10, 11 and 22 bytes, because the bound address may
  // be IPv4, a name or IPv6. The handshake has to work out that length, or the rest of the address
  // would end up in front of the SSH session.
  const std::string ok4 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 22});
  const std::string okDomain = Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 22});
  const std::string ok6 = Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 22});
  // Both fields carry a length byte, and the leading 1 is the version of this sub-exchange, not
  // the 5 used elsewhere.
  const std::string userPass = Bytes({1, 3}) + "bob" + Bytes({6}) + "secret";
  // The error depends on the step: failing to agree on a method gives kErrorProxyClosed, while
  // refused credentials or a refused connect give kErrorProxyRejected. The sent column shows how
  // far the exchange came, so refused credentials must not be followed by a connect request.
  const Case cases[] = {
      {"no authentication, IPv4 bound address", "", "", Bytes({5, 0}) + ok4, Status::kOpen, 0,
       kConnectRequest},
      {"no authentication although a login is set", "bob", "secret", Bytes({5, 0}) + okDomain,
       Status::kOpen, 0, kConnectRequest},
      {"user name and password, IPv6 bound address", "bob", "secret",
       Bytes({5, 2}) + Bytes({1, 0}) + ok6, Status::kOpen, 0, userPass + kConnectRequest},
      {"credentials refused", "bob", "secret", Bytes({5, 2, 1, 1}), Status::kFailed,
       kErrorProxyRejected, userPass},
      {"no acceptable method", "", "", Bytes({5, 0xFF}), Status::kFailed, kErrorProxyClosed, ""},
      {"a method this client cannot carry out", "", "", Bytes({5, 1}), Status::kFailed,
       kErrorProxyClosed, ""},
      {"connect refused", "", "", Bytes({5, 0, 5, 5, 0, 1, 0, 0}), Status::kFailed,
       kErrorProxyRejected, kConnectRequest},
      {"unknown bound address type", "", "", Bytes({5, 0, 5, 0, 0, 7, 0, 0}), Status::kFailed,
       kErrorProxyRejected, kConnectRequest},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      Socks5Handshake socks;
      ASSERT_TRUE(socks.Prepare("localhost", 50000, c.login, c.password));
      ByteBuffer output;
      socks.Start(output);
      // The greeting is the same with and without a login. It also lists method 1, which the
      // handshake gives up on if the proxy picks it.
      ASSERT_EQ(Take(output), kGreeting);
      // With piece 0 the method choice, the credentials' answer and the connect reply arrive in
      // one Feed, so the handshake must run through several steps in a single call.
      Outcome outcome = FeedInPieces(socks, c.reply + std::string(kServerBytes), piece);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.error, c.error);
      EXPECT_EQ(outcome.sent, c.sent);
      if (c.status == Status::kOpen) {
        EXPECT_EQ(outcome.after, kServerBytes);
        EXPECT_EQ(socks.SubState(), ProxyHandshake::kOpenSubState);
      }
    }
  }
}

// Host, login and password are each preceded by a one-byte length, so 255 is the longest that fits
// and 256 would wrap to 0.
TEST(Socks5, FieldsLongerThanTheirLengthByteAreRefused) {
  Socks5Handshake socks;
  EXPECT_TRUE(
      socks.Prepare(std::string(255, 'h'), 22, std::string(255, 'u'), std::string(255, 'p')));
  EXPECT_FALSE(socks.Prepare(std::string(256, 'h'), 22, "", ""));
  EXPECT_FALSE(socks.Prepare("h", 22, std::string(256, 'u'), ""));
  EXPECT_FALSE(socks.Prepare("h", 22, "", std::string(256, 'p')));
}

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT with Basic credentials
// ---------------------------------------------------------------------------------------------

TEST(HttpBasic, RequestCarriesCredentialsOnlyWhenSet) {
  struct Case {
    const char* name;
    std::string login, password, authorization;
  };
  // A password alone is enough for the header; the encoded text is then ":pass", with nothing
  // before the colon.
  const Case cases[] = {
      {"none", "", "", ""},
      {"login and password", "user", "pass", "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"},
      {"only a password", "", "pass", "Proxy-Authorization: Basic OnBhc3M=\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnectHandshake http;
    ASSERT_TRUE(http.PrepareBasic("server.test", 50000, c.login, c.password));
    ByteBuffer output;
    http.Start(output);
    EXPECT_EQ(Take(output), "CONNECT server.test:50000 HTTP/1.0\r\nHost: server.test\r\n" +
                                c.authorization + "\r\n");
  }
  HttpConnectHandshake http;
  ASSERT_TRUE(http.PrepareBasic("::1", 22, "", ""));
  ByteBuffer output;
  http.Start(output);
  // An IPv6 address needs the brackets in both lines, since its own colons could not be told from
  // the one before the port.
  EXPECT_EQ(Take(output), "CONNECT [::1]:22 HTTP/1.0\r\nHost: [::1]\r\n\r\n");
  // A line break in the host would begin a header line of its own, a space would split the request
  // line, and an empty host names nothing.
  for (const char* host : {"a\r\nX-Injected: 1", "a b", ""}) {
    EXPECT_FALSE(http.PrepareBasic(host, 22, "", "")) << host;
  }
}

TEST(HttpBasic, RepliesAtEverySplit) {
  struct Case {
    const char* name;
    std::string reply;
    Status status;
  };
  // The relay row has "SSH-" inside a header value, which must pass as header text and not as the
  // start of the server's greeting. The row with 2000 would open if only the first three digits
  // were looked at.
  const Case cases[] = {
      {"status line and empty line", "HTTP/1.0 200 Connection established\r\n\r\n", Status::kOpen},
      {"three header lines",
       "HTTP/1.1 200 OK\r\nProxy-agent: SSH-aware-relay/2.0\r\n"
       "Via: x\r\nDate: today\r\n\r\n",
       Status::kOpen},
      {"bare line feeds", "HTTP/1.0 200 OK\nX: y\n\n", Status::kOpen},
      {"proxy authentication required", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
       Status::kFailed},
      {"unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", Status::kFailed},
      {"forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", Status::kFailed},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", Status::kFailed},
      {"a status that is not three digits", "HTTP/1.0 2000 OK\r\n\r\n", Status::kFailed},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 5}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      HttpConnectHandshake http;
      ASSERT_TRUE(http.PrepareBasic("h", 22, "", ""));
      ByteBuffer output;
      http.Start(output);
      Outcome outcome = FeedInPieces(http, c.reply + std::string(kServerBytes), piece);
      EXPECT_EQ(outcome.status, c.status);
      if (c.status == Status::kOpen) {
        EXPECT_EQ(outcome.after, kServerBytes);
      } else {
        // For Basic a 407 is as final as a 403: the credentials have already gone out with the
        // first request.
        EXPECT_EQ(outcome.error, kErrorProxyRejected);
      }
    }
  }
}

// A header that never ends is refused once it passes the limit; nothing beyond it is held.
TEST(HttpBasic, EndlessHeaderEndsTheAttempt) {
  // The first filler is a run of complete short lines, the second one line without an end, so the
  // limit has to count finished lines and the unfinished one alike.
  for (std::string filler :
       {std::string("X-Filler: aaaaaaaaaaaaaaaa\r\n"), std::string(1000, 'a')}) {
    HttpConnectHandshake http;
    ASSERT_TRUE(http.PrepareBasic("h", 22, "", ""));
    ByteBuffer output;
    http.Start(output);
    size_t consumed = 0;
    std::string first = "HTTP/1.0 200 OK\r\n";
    ASSERT_EQ(http.Feed(first, consumed, output), Status::kNeedMore);
    size_t fed = first.size();
    Status status = Status::kNeedMore;
    // The factor 4 merely bounds the loop: a handshake that never refused would fail the check
    // below instead of running forever.
    while (status == Status::kNeedMore && fed < 4 * HttpConnectHandshake::kMaxReplyHeader) {
      status = http.Feed(filler, consumed, output);
      fed += filler.size();
    }
    EXPECT_EQ(status, Status::kFailed);
    EXPECT_EQ(http.error(), kErrorProxyRejected);
    // The refusal must come no later than the piece that crosses the limit, hence one filler of
    // slack.
    EXPECT_LE(fed, HttpConnectHandshake::kMaxReplyHeader + filler.size());
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT with NTLM
// ---------------------------------------------------------------------------------------------

std::string ChallengeBase64() {
  std::string m("NTLMSSP\0", 8);
  // Type 2, an empty name at offset 48, and the flag bytes 01 82 00 00, which are 0x8201 and so
  // ask for Unicode strings.
  m += Bytes({2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 1, 0x82, 0, 0});
  m += Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});
  m += std::string(16, '\0');
  return Base64Encode(m);
}

// Offers Basic ahead of NTLM, so the handshake has to look past the first Proxy-Authenticate line.
// A non-empty lengthLine must bring its own line end, because the "\r\n" after it is the empty
// line that closes the header.
std::string Reply407(const std::string& lengthLine, const std::string& body) {
  return "HTTP/1.1 407 Proxy Authentication Required\r\nServer: x\r\n"
         "Proxy-Authenticate: Basic realm=\"x\"\r\nProxy-Authenticate: NTLM " +
         ChallengeBase64() + "\r\n" + lengthLine + "\r\n" + body;
}

// Built with the same NTLM functions the handshake has at hand, so this compares the request
// around the message and the names passed in, not the message's inner layout. Workstation and
// password must match those given to PrepareNtlm in the exchange test.
std::string SecondRequest(std::u16string_view domain, std::u16string_view user) {
  NtlmChallenge challenge;
  NtlmReadChallenge(ChallengeBase64(), challenge);
  return "CONNECT h:22 HTTP/1.0\r\nHost: h\r\nProxy-Connection: Keep-Alive\r\n"
         "Proxy-Authorization: NTLM " +
         NtlmAuthenticate(domain, u"ws", user, u"Password", challenge) + "\r\n\r\n";
}

TEST(HttpNtlm, FirstRequestNegotiatesWhenCredentialsAreSet) {
  for (bool credentials : {true, false}) {
    HttpConnectHandshake http;
    ASSERT_TRUE(http.PrepareNtlm("h", 22, credentials ? u"user" : u"", u"", u"ws"));
    ByteBuffer output;
    http.Start(output);
    // Without a login the Negotiate line is left out, but the connection is still asked to stay
    // open.
    std::string negotiate =
        credentials ? "Proxy-Authorization: NTLM " + NtlmNegotiate() + "\r\n" : "";
    EXPECT_EQ(Take(output), "CONNECT h:22 HTTP/1.0\r\nHost: h\r\n" + negotiate +
                                "Proxy-Connection: Keep-Alive\r\n\r\n");
  }
}

TEST(HttpNtlm, ExchangesAtEverySplit) {
  // The body has to be skipped by its announced length; otherwise its letters would be read as the
  // status line of the second reply.
  const std::string body(300, 'b');
  const std::string ok = "HTTP/1.0 200 Connection established\r\nProxy-agent: p\r\n\r\n";
  struct Case {
    const char* name;
    std::u16string login;
    std::string reply;
    Status status;
    std::string sent;
  };
  const Case cases[] = {
      {"content-length with a space", u"DOM\\user", Reply407("Content-Length: 300\r\n", body) + ok,
       Status::kOpen, SecondRequest(u"DOM", u"user")},
      {"content-length without a space, other case", u"user",
       Reply407("content-LENGTH:300\r\n", body) + ok, Status::kOpen, SecondRequest(u"", u"user")},
      {"white space around the length", u"user", Reply407("Content-Length: \t300 \r\n", body) + ok,
       Status::kOpen, SecondRequest(u"", u"user")},
      {"no body", u"a\\", Reply407("", "") + ok, Status::kOpen, SecondRequest(u"", u"a\\")},
      {"a second 407", u"user",
       Reply407("Content-Length: 300\r\n", body) + "HTTP/1.0 407 No\r\n\r\n", Status::kFailed,
       SecondRequest(u"", u"user")},
      {"a length that is not a number", u"user", Reply407("Content-Length: 3x\r\n", body),
       Status::kFailed, ""},
      {"a body longer than the limit", u"user", Reply407("Content-Length: 70000\r\n", body),
       Status::kFailed, ""},
      {"no NTLM challenge", u"user",
       "HTTP/1.0 407 x\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic r\r\n\r\n",
       Status::kFailed, ""},
      {"a challenge too short", u"user",
       "HTTP/1.0 407 x\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n\r\n", Status::kFailed, ""},
      {"another status", u"user", "HTTP/1.0 502 Bad Gateway\r\n\r\n", Status::kFailed, ""},
      {"no authentication needed", u"user", ok, Status::kOpen, ""},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 7}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      HttpConnectHandshake http;
      ASSERT_TRUE(http.PrepareNtlm("h", 22, c.login, u"Password", u"ws"));
      ByteBuffer output;
      http.Start(output);
      Take(output);
      // In one piece the 407, its body, the second reply and the server's bytes come together, so
      // the proxy's second answer may already be waiting when the second request is written.
      Outcome outcome = FeedInPieces(http, c.reply + std::string(kServerBytes), piece);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.sent, c.sent);
      if (c.status == Status::kOpen) {
        EXPECT_EQ(outcome.after, kServerBytes);
      } else {
        EXPECT_EQ(outcome.error, kErrorProxyRejected);
      }
    }
  }
}

TEST(HttpStatus, ReadsTheCodeOfAStatusLine) {
  struct Case {
    const char* line;
    int code;
  };
  // The reason text may be missing and extra spaces are allowed, but the code must be three digits
  // and the protocol name in capitals; anything else gives -1.
  for (const Case& c : std::vector<Case>{{"HTTP/1.0 200 OK", 200},
                                         {"HTTP/1.1 407", 407},
                                         {"HTTP/1.1   200  spaced", 200},
                                         {"HTTP/1.1 20", -1},
                                         {"HTTP/1.1 2x0 OK", -1},
                                         {"http/1.1 200 OK", -1},
                                         {"", -1}}) {
    EXPECT_EQ(HttpStatusOf(c.line), c.code) << c.line;
  }
}

}  // namespace
}  // namespace bvk
