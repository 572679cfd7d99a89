// The HTTP CONNECT handshakes.
#include "net/http_connect.h"

#include <cctype>

#include "base/base64.h"
#include "base/error_numbers.h"
#include "base/secret_wipe.h"
#include "platform/text.h"

namespace bvk {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusProxyAuthenticationRequired = 407;
constexpr std::string_view kContentLength = "content-length";
constexpr std::string_view kProxyAuthenticate = "proxy-authenticate";
constexpr std::string_view kNtlmScheme = "ntlm";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The next line of `text` from `at`, without its LF and a CR before it; false when no whole
// line is left.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = end + 1;
  return true;
}

// A header line "name: value" (RFC 9110 §5.1: the name is case-insensitive, white space may
// surround the value); false when the line is not `name`'s.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (!EqualsIgnoringCase(TrimBlanks(line.substr(0, colon)), name)) return false;
  value = TrimBlanks(line.substr(colon + 1));
  return true;
}

bool ParseLength(std::string_view text, uint64_t& length) {
  if (text.empty()) return false;
  length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<uint64_t>(c - '0');
    if (length > HttpConnectHandshake::kMaxSkippedBody) return false;
  }
  return true;
}

// A host name stands in the request line and the Host line as it is: nothing in it may end
// the line or the field.
bool FitsRequestLine(const std::string& hostname) {
  if (hostname.empty()) return false;
  for (char c : hostname) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

int HttpStatusOf(std::string_view line) {
  // RFC 9112 §4: HTTP-version SP status-code SP reason-phrase.
  if (line.substr(0, 5) != "HTTP/") return -1;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return -1;
  line.remove_prefix(space);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.size() < 3) return -1;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > 3 && line[3] != ' ') return -1;
  return code;
}

HttpConnectHandshake::~HttpConnectHandshake() { ForgetSecrets(); }

void HttpConnectHandshake::ForgetSecrets() {
  WipeSecret(basicCredentials_);
  WipeSecret(password_);
}

bool HttpConnectHandshake::PrepareTarget(const std::string& hostname, uint16_t port) {
  if (!FitsRequestLine(hostname)) return false;
  // RFC 9110 §7.2 and RFC 3986 §3.2.2: an IPv6 address stands in brackets before the port.
  bool ipv6Literal = hostname.find(':') != std::string::npos && hostname.front() != '[';
  hostname_ = ipv6Literal ? "[" + hostname + "]" : hostname;
  target_ = hostname_ + ":" + std::to_string(port);
  return true;
}

bool HttpConnectHandshake::PrepareBasic(const std::string& hostname, uint16_t port,
                                        const std::string& login, const std::string& password) {
  mode_ = Mode::kBasic;
  WipeSecret(basicCredentials_);
  if (!login.empty() || !password.empty()) basicCredentials_ = login + ":" + password;
  return PrepareTarget(hostname, port);
}

bool HttpConnectHandshake::PrepareNtlm(const std::string& hostname, uint16_t port,
                                       std::u16string_view login, std::u16string_view password,
                                       std::u16string_view workstation) {
  mode_ = Mode::kNtlm;
  // DOMAIN\user, when something follows the first backslash.
  size_t backslash = login.find(u'\\');
  if (backslash != std::u16string_view::npos && backslash + 1 < login.size()) {
    domain_ = login.substr(0, backslash);
    user_ = login.substr(backslash + 1);
  } else {
    domain_.clear();
    user_ = login;
  }
  password_ = password;
  workstation_ = workstation;
  ntlmCredentials_ = !login.empty() || !password.empty();
  return PrepareTarget(hostname, port);
}

void HttpConnectHandshake::AppendRequestStart(ByteBuffer& output) const {
  output.Append("CONNECT " + target_ + " HTTP/1.0\r\n");
  output.Append("Host: " + hostname_ + "\r\n");
}

void HttpConnectHandshake::Start(ByteBuffer& output) {
  AppendRequestStart(output);
  if (mode_ == Mode::kBasic) {
    if (!basicCredentials_.empty()) {
      std::string encoded = Base64Encode(basicCredentials_);
      output.Append("Proxy-Authorization: Basic " + encoded + "\r\n");
      WipeSecret(encoded);
      WipeSecret(basicCredentials_);
    }
  } else {
    if (ntlmCredentials_) output.Append("Proxy-Authorization: NTLM " + NtlmNegotiate() + "\r\n");
    output.Append("Proxy-Connection: Keep-Alive\r\n");
    subState_ = 2;
  }
  output.Append("\r\n");
}

ProxyHandshake::Status HttpConnectHandshake::Feed(std::string_view input, size_t& consumed,
                                                  ByteBuffer& output) {
  consumed = 0;
  while (status_ == Status::kNeedMore && consumed < input.size()) {
    if (phase_ == Phase::kBody) {
      // The body of a 407 that the next request follows; it may come in any number of reads.
      size_t take = static_cast<size_t>(std::min<uint64_t>(bodyToSkip_, input.size() - consumed));
      consumed += take;
      bodyToSkip_ -= take;
      if (bodyToSkip_ == 0) phase_ = Phase::kHeader;
      continue;
    }
    size_t lineEnd = input.find('\n', consumed);
    size_t end = lineEnd == std::string_view::npos ? input.size() : lineEnd + 1;
    if (header_.size() + (end - consumed) > kMaxReplyHeader) return Fail(kErrorProxyRejected);
    header_.append(input.substr(consumed, end - consumed));
    consumed = end;
    if (lineEnd == std::string_view::npos) break;
    // A line has ended; it may have begun in an earlier piece.
    size_t start = lineStart_;
    lineStart_ = header_.size();
    std::string_view line = std::string_view(header_).substr(start);
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start == 0) {
      // The status line tells at once whether the rest is worth reading.
      int code = HttpStatusOf(line);
      if (code < 0) return Fail(kErrorProxyRejected);
      if (code != kStatusOk &&
          (mode_ == Mode::kBasic || subState_ != 2 || code != kStatusProxyAuthenticationRequired)) {
        lastStatus_ = code;
        return Fail(kErrorProxyRejected);
      }
    } else if (line.empty()) {
      TakeHeader(output);
    }
  }
  return status_;
}

ProxyHandshake::Status HttpConnectHandshake::TakeHeader(ByteBuffer& output) {
  std::string_view header = header_;
  size_t at = 0;
  std::string_view line;
  NextLine(header, at, line);
  lastStatus_ = HttpStatusOf(line);
  if (lastStatus_ == kStatusOk) {
    // The tunnel is open: whatever follows the empty line is the server's.
    header_.clear();
    lineStart_ = 0;
    return Open();
  }
  // A 407 to the first NTLM request: its challenge, and the body to skip before the answer to
  // the authenticated request.
  uint64_t bodyLength = 0;
  std::string challenge;
  bool lengthValid = true;
  while (NextLine(header, at, line) && !line.empty()) {
    std::string_view value;
    if (HeaderValue(line, kContentLength, value)) {
      lengthValid = lengthValid && ParseLength(value, bodyLength);
    } else if (HeaderValue(line, kProxyAuthenticate, value)) {
      size_t space = value.find_first_of(" \t");
      std::string_view scheme = value.substr(0, space);
      if (EqualsIgnoringCase(scheme, kNtlmScheme) && space != std::string_view::npos) {
        challenge = std::string(TrimBlanks(value.substr(space)));
      }
    }
  }
  header_.clear();
  lineStart_ = 0;
  if (!lengthValid) return Fail(kErrorProxyRejected);
  return TakeChallenge(output, bodyLength, challenge);
}

ProxyHandshake::Status HttpConnectHandshake::TakeChallenge(ByteBuffer& output, uint64_t bodyLength,
                                                           const std::string& challenge) {
  NtlmChallenge read;
  if (challenge.empty() || !NtlmReadChallenge(challenge, read)) return Fail(kErrorProxyRejected);
  std::string authenticate = NtlmAuthenticate(domain_, workstation_, user_, password_, read);
  WipeSecret(password_);
  if (authenticate.empty()) return Fail(kErrorProxyRejected);
  // The authenticated request goes out now, on the same connection; the 407's body is skipped
  // as it arrives.
  AppendRequestStart(output);
  output.Append("Proxy-Connection: Keep-Alive\r\n");
  output.Append("Proxy-Authorization: NTLM " + authenticate + "\r\n\r\n");
  subState_ = 3;
  bodyToSkip_ = bodyLength;
  if (bodyToSkip_ > 0) phase_ = Phase::kBody;
  return status_;
}

}  // namespace bvk
