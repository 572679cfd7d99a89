// The session's part in strict key exchange and RFC 8308 extension negotiation, and what it
// reports of each finished key exchange.
#include "ssh/ssh_session.h"

namespace bvk {

namespace {

constexpr std::string_view kServerSigAlgs = "server-sig-algs";
// Extensions the server may announce; more than this is no longer a plausible EXT_INFO.
constexpr uint32_t kMaxExtensions = 64;

}  // namespace

HandlerResult SshSession::BeginStrictKex() {
  if (!kex_->StrictKex()) return kHandlerContinue;
  // The server's KEXINIT must be its very first packet: anything before it (an IGNORE put in
  // by a man in the middle, say) would shift the sequence numbers both sides count.
  if (codec_->IncomingSequence() != 1) return kErrorInvalidData;
  codec_->SetStrictKex(true);
  codec_->SetTransportOnly(true);
  return kHandlerContinue;
}

HandlerResult SshSession::HandleExtInfo(ByteBuffer& message) {
  // RFC 8308 §2.3: it follows the server's NEWKEYS; anything else is ignored like an
  // unknown message.
  if (!codec_->EncryptionOn()) return kHandlerContinue;
  uint32_t count = message.GetUint32();
  if (count > kMaxExtensions) return kErrorInvalidData;
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    std::string_view value;
    if (!message.GetStringView(name) || !message.GetStringView(value)) return kErrorInvalidData;
    if (name == kServerSigAlgs) serverSigAlgs_.assign(value);
  }
  return kHandlerContinue;
}

void SshSession::RecordNegotiatedNames() {
  const NegotiatedAlgorithms& chosen = kex_->Negotiated();
  KeyExchangeSummary summary;
  summary.kex = chosen.kex;
  summary.hostKeyAlgorithm = kex_->HostKeyName();
  summary.hostKeySha256 = kex_->HostKeySha256();
  summary.macClientToServer = chosen.macOut;
  summary.macServerToClient = chosen.macIn;
  summary.compressionClientToServer = chosen.compressionOut;
  summary.compressionServerToClient = chosen.compressionIn;
  owner_.KeyExchangeSettled(summary);
}

}  // namespace bvk
