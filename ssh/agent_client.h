// The client side of the SSH agent protocol (OpenSSH's ssh-agent): list the agent's keys and
// ask it to sign. Messages travel as uint32 length, message number, contents. The encoding and
// decoding below do no I/O; SocketAgent carries them over the agent's Unix socket, each
// exchange ended by a deadline so that an agent that is gone or stuck only costs a bounded
// wait and a description of why its keys were not used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// Message numbers and sign flags of the agent protocol.
constexpr uint8_t SSH_AGENT_FAILURE = 5;
constexpr uint8_t SSH_AGENTC_REQUEST_IDENTITIES = 11;
constexpr uint8_t SSH_AGENT_IDENTITIES_ANSWER = 12;
constexpr uint8_t SSH_AGENTC_SIGN_REQUEST = 13;
constexpr uint8_t SSH_AGENT_SIGN_RESPONSE = 14;
constexpr uint32_t SSH_AGENT_RSA_SHA2_256 = 2;
constexpr uint32_t SSH_AGENT_RSA_SHA2_512 = 4;

// The largest answer read from an agent; OpenSSH's agent keeps its messages below this too.
constexpr uint32_t kAgentMaxMessage = 256 * 1024;
// The most keys taken from one answer.
constexpr uint32_t kAgentMaxIdentities = 1024;

struct AgentIdentity {
  std::string blob;     // the public key (or certificate) in wire form
  std::string comment;  // usually the key file's name
  std::string keyType;  // the type named at the start of the blob
};

// A whole request, framed: length, message number, contents.
std::string EncodeIdentitiesRequest();
std::string EncodeSignRequest(std::string_view keyBlob, std::string_view data, uint32_t flags);

// Decode the body of an answer (from the message number on). False with *why set for an answer
// of another kind, a refusal, or one that does not parse.
bool DecodeIdentitiesAnswer(std::string_view body, std::vector<AgentIdentity>* identities,
                            std::string* why);
bool DecodeSignResponse(std::string_view body, std::string* signature, std::string* why);

// What authentication asks of an agent. The text of a failure says what went wrong in words a
// user recognises ("no answer in time", "the agent refused to sign").
class Agent {
 public:
  virtual ~Agent() = default;
  virtual bool Identities(std::vector<AgentIdentity>* identities, std::string* why) = 0;
  virtual bool Sign(std::string_view keyBlob, std::string_view data, uint32_t flags,
                    std::string* signature, std::string* why) = 0;
};

// An agent behind a Unix socket. Each exchange has `timeoutSeconds` to complete.
std::unique_ptr<Agent> MakeSocketAgent(std::string path, int timeoutSeconds);

}  // namespace bvk
