/*
 * Turns requests into framed messages, carries them over a local stream and decodes the answers.
 * Identities and Sign follow the same path: encode, Exchange, decode, with the first failure
 * ending the chain and leaving its reason in `why`. The stream is the state that lasts between
 * calls, so each answer must be read whole before the next request goes out. The decoders fill
 * their results only once the entire answer has parsed.
 */
#include "ssh/agent_client.h"

#include "base/byte_buffer.h"
#include "base/wire_reader.h"
#include "platform/local_stream.h"

namespace bvk {

namespace {

// PutString writes the uint32 length in front of the message, so a request for the key list
// becomes 00 00 00 01 0B.
std::string Framed(const ByteBuffer& message) {
  ByteBuffer framed;
  framed.PutString(message.View());
  return std::string(framed.View());
}

// The type name that starts a key blob; empty when the blob does not start with a string.
std::string BlobType(std::string_view blob) {
  ByteBuffer buffer;
  buffer.Append(blob);
  WireReader reader(buffer);
  std::string type = reader.String();
  return reader.Whole() ? type : std::string();
}

// Checks the message number of an answer; false with *why set otherwise.
bool ExpectAnswer(WireReader& reader, uint8_t expected, const char* refusal, std::string* why) {
  uint8_t number = reader.Byte();
  if (!reader.Whole()) {
    *why = "an empty answer";
    return false;
  }
  // On success the reader stands just past the message number, where the decoders go on reading.
  if (number == expected) return true;
  *why = number == SSH_AGENT_FAILURE
             ? std::string(refusal)
             : "an answer of an unexpected kind (" + std::to_string(number) + ")";
  return false;
}

// Requests and answers share one stream without a lock, so calls must not overlap.
class SocketAgent final : public Agent {
 public:
  SocketAgent(std::string path, int timeoutSeconds)
      : path_(std::move(path)), timeout_(std::chrono::seconds(timeoutSeconds)) {}

  bool Identities(std::vector<AgentIdentity>* identities, std::string* why) override {
    std::string body;
    return Exchange(EncodeIdentitiesRequest(), &body, why) &&
           DecodeIdentitiesAnswer(body, identities, why);
  }

  bool Sign(std::string_view keyBlob, std::string_view data, uint32_t flags, std::string* signature,
            std::string* why) override {
    std::string body;
    return Exchange(EncodeSignRequest(keyBlob, data, flags), &body, why) &&
           DecodeSignResponse(body, signature, why);
  }

 private:
  // One request and its answer on the open connection (opened on first use). A failed exchange
  // closes it: what is left on it cannot be trusted to line up with the next request.
  bool Exchange(const std::string& request, std::string* body, std::string* why) {
    // One deadline spans opening, writing and reading. With a timeout of 10 seconds, an open that
    // takes 4 leaves 6 for the rest.
    const LocalStream::Clock::time_point deadline = LocalStream::Clock::now() + timeout_;
    bool ok = (stream_.IsOpen() || stream_.Open(path_, deadline, why)) &&
              stream_.WriteAll(request.data(), request.size(), deadline, why) &&
              ReadAnswer(deadline, body, why);
    // The next call opens a new connection. A refusal that arrived as a whole message does not
    // come this way: the decoder reports it and the connection stays open.
    if (!ok) stream_.Close();
    return ok;
  }

  bool ReadAnswer(LocalStream::Clock::time_point deadline, std::string* body, std::string* why) {
    uint8_t head[4];
    if (!stream_.ReadExactly(head, sizeof head, deadline, why)) return false;
    uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 |
                      uint32_t(head[3]);
    // Checked before the buffer is sized, so a bad length cannot demand more than 256 KiB. Zero is
    // refused because an answer holds at least its message number.
    if (length == 0 || length > kAgentMaxMessage) {
      *why = "an answer of " + std::to_string(length) + " bytes";
      return false;
    }
    body->assign(length, '\0');
    return stream_.ReadExactly(body->data(), length, deadline, why);
  }

  std::string path_;
  std::chrono::seconds timeout_;
  LocalStream stream_;
};

}  // namespace

std::string EncodeIdentitiesRequest() {
  ByteBuffer message;
  message.PutByte(SSH_AGENTC_REQUEST_IDENTITIES);
  return Framed(message);
}

std::string EncodeSignRequest(std::string_view keyBlob, std::string_view data, uint32_t flags) {
  ByteBuffer message;
  message.PutByte(SSH_AGENTC_SIGN_REQUEST);
  message.PutString(keyBlob);
  message.PutString(data);
  message.PutUint32(flags);
  return Framed(message);
}

bool DecodeIdentitiesAnswer(std::string_view body, std::vector<AgentIdentity>* identities,
                            std::string* why) {
  ByteBuffer buffer;
  buffer.Append(body);
  WireReader reader(buffer);
  if (!ExpectAnswer(reader, SSH_AGENT_IDENTITIES_ANSWER, "the agent refused to list its keys",
                    why)) {
    return false;
  }
  uint32_t count = reader.Uint32();
  // Bounds the loop below, whose own check ends it as soon as the entries run out before `count`
  // does.
  if (!reader.Whole() || count > kAgentMaxIdentities) {
    *why = "a key list that does not parse";
    return false;
  }
  // Collected apart, so the caller's list stays as it was when a later entry fails to parse.
  std::vector<AgentIdentity> listed;
  for (uint32_t i = 0; i < count; ++i) {
    AgentIdentity identity;
    identity.blob = reader.String();
    identity.comment = reader.String();
    if (!reader.Whole()) {
      *why = "a key list that does not parse";
      return false;
    }
    // A blob without a readable type stays in the list with an empty keyType.
    identity.keyType = BlobType(identity.blob);
    listed.push_back(std::move(identity));
  }
  if (reader.Remaining() != 0) {
    *why = "a key list with bytes after its last key";
    return false;
  }
  *identities = std::move(listed);
  return true;
}

bool DecodeSignResponse(std::string_view body, std::string* signature, std::string* why) {
  ByteBuffer buffer;
  buffer.Append(body);
  WireReader reader(buffer);
  if (!ExpectAnswer(reader, SSH_AGENT_SIGN_RESPONSE, "the agent refused to sign", why)) {
    return false;
  }
  std::string signed_ = reader.String();
  // An empty signature is refused too, so success means there are bytes to send.
  if (!reader.Whole() || reader.Remaining() != 0 || signed_.empty()) {
    *why = "a signature that does not parse";
    return false;
  }
  *signature = std::move(signed_);
  return true;
}

// Connects to nothing yet; a wrong path shows up as a failure of the first request.
std::unique_ptr<Agent> MakeSocketAgent(std::string path, int timeoutSeconds) {
  return std::make_unique<SocketAgent>(std::move(path), timeoutSeconds);
}

}  // namespace bvk
