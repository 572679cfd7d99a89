#include "ssh/version_exchange.h"

#include <algorithm>

namespace bvk {

namespace {

constexpr std::string_view kIdentificationStart = "SSH-";

struct CompatibilityRule {
  std::string_view versionPrefix;
  uint32_t flags;
};

// Software versions that need special treatment, matched case-sensitively at the start.
constexpr CompatibilityRule kCompatibilityRules[] = {
    {"2.1.0", compatRawSessionId | compatRawDssSignature | compatLegacyServer},
    {"2.0.", compatLegacyServer},
    {"2.2.0", compatLegacyServer},
    {"2.3.0", compatLegacyServer},
    {"2.1 ", compatLegacyServer},
    {"SRT_", compatLenientStatus},
};

// Reads a decimal number at the front of text; values past the largest version anyone uses
// saturate instead of overflowing. False when no digit is there.
bool TakeNumber(std::string_view& text, int& value) {
  constexpr int kSaturated = 1000000;
  size_t digits = 0;
  value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = std::min(kSaturated, value * 10 + (text[digits] - '0'));
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

}  // namespace

std::string_view SoftwareVersion(std::string_view identification) {
  size_t first = identification.find('-');
  if (first == std::string_view::npos) return {};
  size_t second = identification.find('-', first + 1);
  if (second == std::string_view::npos) return {};
  return identification.substr(second + 1);
}

uint32_t CompatibilityFlags(std::string_view softwareVersion) {
  uint32_t flags = 0;
  for (const auto& rule : kCompatibilityRules) {
    if (softwareVersion.starts_with(rule.versionPrefix)) flags |= rule.flags;
  }
  return flags;
}

VersionExchange::Status VersionExchange::Fail(int error) {
  error_ = error;
  status_ = Status::kFailed;
  received_.Wipe();
  return status_;
}

VersionExchange::Status VersionExchange::Feed(const void* bytes, size_t n) {
  const auto* input = static_cast<const uint8_t*>(bytes);
  if (n > 0 && status_ != Status::kFailed) receivedAny_ = true;
  while (n > 0 && status_ != Status::kFailed) {
    // Further line ends after the identification line are dropped: a packet starts with the
    // high byte of its length, which is always zero.
    if (status_ == Status::kAccepted && received_.Length() == 0) {
      while (n > 0 && (*input == '\r' || *input == '\n')) {
        ++input;
        --n;
      }
      if (n == 0) break;
    }
    // Bytes that follow the accepted line belong to the packet stream and are kept whole;
    // before that, small steps keep the buffer within the line limits.
    uint32_t step = static_cast<uint32_t>(
        std::min<size_t>(n, status_ == Status::kAccepted ? ByteBuffer::kMaxAppend : kReceiveChunk));
    received_.Append(input, step);
    input += step;
    n -= step;
    while (status_ == Status::kNeedMore) {
      std::string_view pending = received_.View();
      size_t lineFeed = pending.find('\n');
      if (lineFeed == std::string_view::npos) {
        if (pending.size() > kMaxLineLength) return Fail(kErrorNotSshServer);
        break;
      }
      std::string_view line = pending.substr(0, lineFeed);
      if (line.size() > kMaxLineLength) return Fail(kErrorNotSshServer);
      if (line.starts_with(kIdentificationStart)) {
        if (TakeLine(line) == Status::kAccepted) {
          received_.Skip(static_cast<uint32_t>(lineFeed + 1));
          while (received_.Length() > 0 &&
                 (received_.Data()[0] == '\r' || received_.Data()[0] == '\n')) {
            received_.Skip(1);
          }
        }
        break;
      }
      // RFC 4253 §4.2: the server may send other lines first; they carry nothing for us.
      bannerBytes_ += static_cast<uint32_t>(lineFeed + 1);
      if (bannerBytes_ > kMaxBannerBytes) return Fail(kErrorNotSshServer);
      received_.Skip(static_cast<uint32_t>(lineFeed + 1));
    }
  }
  return status_;
}

VersionExchange::Status VersionExchange::TakeLine(std::string_view line) {
  // The line ends at its first carriage return (normally the one before the line feed).
  line = line.substr(0, line.find('\r'));
  std::string_view rest = line.substr(kIdentificationStart.size());
  int major = 0;
  int minor = 0;
  bool twoNumbers = TakeNumber(rest, major) && rest.starts_with('.') &&
                    (rest.remove_prefix(1), TakeNumber(rest, minor));
  if (!twoNumbers) return Fail(kErrorNotSshServer);
  major_ = major;
  minor_ = minor;
  // Only SSH-2 is spoken; 1.99 announces a server that speaks both versions.
  bool speaksTwo = major == 2 || (major == 1 && minor == 99);
  if (!speaksTwo) return Fail(kErrorVersionMismatch);
  serverLine_.assign(line);
  compatibilityFlags_ = CompatibilityFlags(SoftwareVersion(serverLine_));
  status_ = Status::kAccepted;
  return status_;
}

int VersionExchange::ErrorOnClose() const {
  if (status_ == Status::kFailed) return error_;
  return receivedAny_ ? kErrorNotSshServer : 0;
}

void VersionExchange::WriteHashPrefix(ByteBuffer& out) const {
  out.PutString(kClientIdentification);
  out.PutString(serverLine_);
}

}  // namespace bvk
