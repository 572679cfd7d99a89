// The identification exchange of RFC 4253 §4.2, without I/O: the session feeds the bytes it
// receives until the server's identification line has been accepted or refused, then sends the
// client's line and hands whatever followed the server's line to the packet codec.
//
//   each readable notification: receive at most kReceiveChunk bytes, Feed them;
//   kAccepted: send kClientIdentificationLine, create the codec, FeedRaw(PacketBytes()),
//              RemoteIdentification = serverIdentification(), keep compatibilityFlags();
//   kFailed:   end the attempt with error();
//   the peer closes first: end the attempt with ErrorOnClose() when it is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/error_numbers.h"

namespace bvk {

// Compatibility flags derived from the server's software version.
enum CompatibilityFlag : uint32_t {
  compatRawSessionId = 1,     // public-key authentication signs the bare session identifier
  compatRawDssSignature = 2,  // the client's ssh-dss signatures are the bare 40 bytes
  compatLegacyServer = 4,     // bare DSS signatures on a second check; hmac-sha1 keyed with 16
  compatLenientStatus = 8,    // some SFTP failure statuses are not turned into errors
};

// The client's identification line as it goes on the wire, and as it enters the exchange hash.
constexpr std::string_view kClientIdentificationLine = "SSH-2.0-Brenvik\r\n";
constexpr std::string_view kClientIdentification = "SSH-2.0-Brenvik";

// The software version: the text after "SSH-protoversion-". Empty when the line has none.
std::string_view SoftwareVersion(std::string_view identification);

// The flags that a server with this software version needs (several prefixes may apply).
uint32_t CompatibilityFlags(std::string_view softwareVersion);

class VersionExchange {
 public:
  // The session receives at most this many bytes per readable notification in this step.
  static constexpr uint32_t kReceiveChunk = 1024;
  // RFC 4253 §4.2 bounds the identification line at 255 bytes with its line end; lines before
  // it are not bounded there. Both limits here keep a peer that is not an SSH server from
  // growing the buffer without end: past them the peer is taken for something else.
  static constexpr uint32_t kMaxLineLength = 1024;
  static constexpr uint32_t kMaxBannerBytes = 64 * 1024;

  enum class Status { kNeedMore, kAccepted, kFailed };

  // Appends received bytes and looks for the identification line. After kAccepted or kFailed
  // further calls change nothing and return the same status.
  Status Feed(const void* bytes, size_t n);
  Status Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

  // What the session reports when the peer closes the connection before identifying itself:
  // a peer that sent something that is not an identification is not an SSH server.
  int ErrorOnClose() const;

  Status status() const { return status_; }
  int error() const { return error_; }  // set when kFailed
  int major() const { return major_; }
  int minor() const { return minor_; }
  // The server's line without its line end (V_S of the exchange hash, RemoteIdentification).
  const std::string& serverIdentification() const { return serverLine_; }
  // The bytes that followed the server's line and its line ends: the start of the packet
  // stream.
  std::string_view PacketBytes() const { return received_.View(); }
  uint32_t compatibilityFlags() const { return compatibilityFlags_; }

  // string V_C then string V_S, the start of the exchange-hash input.
  void WriteHashPrefix(ByteBuffer& out) const;

 private:
  Status Fail(int error);
  Status TakeLine(std::string_view line);

  ByteBuffer received_;
  uint32_t bannerBytes_ = 0;
  bool receivedAny_ = false;
  Status status_ = Status::kNeedMore;
  int error_ = 0;
  int major_ = 0;
  int minor_ = 0;
  std::string serverLine_;
  uint32_t compatibilityFlags_ = 0;
};

}  // namespace bvk
