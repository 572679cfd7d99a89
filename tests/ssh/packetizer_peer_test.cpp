// The packet codec against another implementation of the binary packet protocol: paramiko's
// packet layer with the cryptography package's ciphers, echoing over loopback. Two codecs
// talking to each other cannot show a fault that both directions share (padding, MAC input,
// chaining, sequence numbers, the zlib stream); a foreign peer can.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ssh/packet_codec.h"
#include "tests/ssh/hex.h"
#include "tests/support/peer_process.h"

namespace bvk {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::ToHex;

// Sends packets through a codec to an echoing peer process and compares what comes back, for every
// pairing of the listed ciphers and MACs, with and without zlib. The suite starts the peer once
// and takes its port from the first line it prints. Each combination opens its own Link, sends a
// configuration with the keys in JSON, switches the outgoing direction, sends all data, and only
// then reads the echoes. The incoming direction must switch between the configuration echo and the
// first data echo.
constexpr uint8_t kConfiguration = 90;  // any number the peer treats as data
constexpr uint8_t kData = 94;
constexpr uint8_t kStop = 80;  // the peer's last echo
constexpr auto kWait = std::chrono::seconds(20);

// A loopback TCP connection with bounded reads.
class Link final : public RawSender {
 public:
  // A failed socket or connect is only recorded; the test has to check open() before it sends.
  explicit Link(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    open_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~Link() override {
    if (fd_ >= 0) close(fd_);
  }
  bool open() const { return open_; }

  // send may take only part of the bytes, so the loop goes on from where it stopped. On failure
  // the count returned is smaller than `length`. MSG_NOSIGNAL turns a connection closed by the
  // peer into an error result instead of a SIGPIPE that would end the test program.
  int SendRaw(const uint8_t* bytes, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      ssize_t n = send(fd_, bytes + done, length - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<uint32_t>(n);
    }
    return static_cast<int>(done);
  }

  // Feeds what arrives to `codec` until NextMessage yields something other than kNoMessage
  // or the deadline passes (then kNoMessage).
  uint8_t Await(SshPacketCodec& codec, Clock::time_point deadline) {
    for (;;) {
      // The codec is asked before the socket, because one recv can bring several packets; polling
      // first could wait for bytes that have already been fed.
      uint8_t message = codec.NextMessage();
      if (message != SshPacketCodec::kNoMessage) return message;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd readable{fd_, POLLIN, 0};
      // The check for time left has to come first: poll takes a negative timeout as no limit.
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1) {
        return SshPacketCodec::kNoMessage;
      }
      uint8_t bytes[32768];
      ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
      if (n <= 0) return SshPacketCodec::kNoMessage;
      codec.FeedRaw(bytes, static_cast<uint32_t>(n));
    }
  }

 private:
  int fd_;
  bool open_ = false;
};

struct DirectionKeys {
  Bytes key, iv, mac;
};

// Fills key, IV and MAC key from one running sequence, so the run is repeatable. Seed 1 gives 114
// (1 * 73 + 41), then 171 (8363 mod 256); seed 2 starts with 187. Each part has 32 bytes, of which
// Json passes on as many as the cipher or MAC asks for.
DirectionKeys MakeKeys(uint8_t seed) {
  DirectionKeys keys;
  for (Bytes* part : {&keys.key, &keys.iv, &keys.mac}) {
    part->resize(32);
    for (uint8_t& b : *part) b = seed = static_cast<uint8_t>(seed * 73 + 41);
  }
  return keys;
}

std::string Json(const DirectionKeys& keys, const SshCipher& cipher, const SshMac& mac) {
  return "{\"key\":\"" + ToHex(keys.key.data(), cipher.KeyLength()) + "\",\"iv\":\"" +
         ToHex(keys.iv.data(), cipher.IvLength()) + "\",\"mac\":\"" +
         ToHex(keys.mac.data(), mac.KeyLength()) + "\"}";
}

// An unknown name gives null, which the test catches before Json dereferences the pending cipher.
std::unique_ptr<SshCipher> Cipher(const std::string& name, const DirectionKeys& keys) {
  auto cipher = CreateCipher(name);
  if (cipher) {
    cipher->SetIV(keys.iv.data());
    cipher->SetKey(keys.key.data());
  }
  return cipher;
}

std::unique_ptr<SshMac> Mac(const std::string& name, const DirectionKeys& keys) {
  auto mac = CreateMac(name);
  if (mac) mac->SetKey(keys.mac.data());
  return mac;
}

class PacketizerPeer : public ::testing::Test {
 protected:
  // A failed start is not asserted here: port_ stays 0, also when the line holds no number, and
  // the test reports startError_.
  static void SetUpTestSuite() {
    peer_ = new test::PeerProcess();
    temp_ = new test::PeerTempDir("bvk-codec-peer");
    std::string error;
    const std::string script = std::string(BVK_SOURCE_DIR) + "/tests/ssh/packetizer_peer.py";
    std::string line;
    if (peer_->Spawn({test::kSystemPython, script}, temp_->Path("stderr"), {}, &error) &&
        peer_->ReadLine(&line, std::chrono::seconds(30))) {
      port_ = std::atoi(line.c_str());
    }
    if (port_ == 0) startError_ = error + " " + peer_->StderrTail();
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete temp_;
    peer_ = nullptr;
    temp_ = nullptr;
  }

  static test::PeerProcess* peer_;
  static test::PeerTempDir* temp_;
  static int port_;
  static std::string startError_;
};

test::PeerProcess* PacketizerPeer::peer_ = nullptr;
test::PeerTempDir* PacketizerPeer::temp_ = nullptr;
int PacketizerPeer::port_ = 0;
std::string PacketizerPeer::startError_;

TEST_F(PacketizerPeer, EchoesThroughEveryCipherMacAndCompression) {
  ASSERT_NE(port_, 0) << "the paramiko peer did not start: " << startError_;
  const char* ciphers[] = {"3des-cbc",   "blowfish-cbc", "aes128-cbc", "aes192-cbc",
                           "aes256-cbc", "des-cbc",      "cast128-cbc"};
  const size_t sizes[] = {0, 1, 27, 1000, 20000, 32768};
  for (const char* cipherName : ciphers) {
    for (const char* macName : {"hmac-sha1", "hmac-md5"}) {
      for (bool zlib : {false, true}) {
        SCOPED_TRACE(std::string(cipherName) + " " + macName + (zlib ? " zlib" : ""));
        // The two directions get different keys, so a codec that mixed them up could not pass.
        const DirectionKeys up = MakeKeys(1), down = MakeKeys(2);
        SshPacketCodec codec;
        codec.SetPendingOutgoingCipher(Cipher(cipherName, up));
        codec.SetPendingOutgoingMac(Mac(macName, up));
        codec.SetPendingOutgoingCompression(zlib);
        codec.SetPendingIncomingCipher(Cipher(cipherName, down));
        codec.SetPendingIncomingMac(Mac(macName, down));
        codec.SetPendingIncomingCompression(zlib);
        ASSERT_TRUE(codec.PendingOutgoingCipher() && codec.PendingOutgoingMac());
        const std::string configuration =
            std::string("{\"cipher\":\"") + cipherName + "\",\"mac\":\"" + macName +
            "\",\"zlib\":" + (zlib ? "true" : "false") +
            ",\"up\":" + Json(up, *codec.PendingOutgoingCipher(), *codec.PendingOutgoingMac()) +
            ",\"down\":" + Json(down, *codec.PendingIncomingCipher(), *codec.PendingIncomingMac()) +
            "}";

        Link link(port_);
        ASSERT_TRUE(link.open());
        // One deadline covers all the echoes of a combination.
        const auto deadline = Clock::now() + kWait;
        codec.BeginPacket(kConfiguration);
        codec.OutgoingPacket().Append(configuration);
        ASSERT_TRUE(codec.SendPacket(link));
        // Our keys change right after the configuration; the peer's once it has echoed it.
        codec.ActivateOutgoingKeys(6);
        std::vector<Bytes> sent;
        for (size_t size : sizes) {
          Bytes payload(size);
          // The pattern repeats every 251 bytes, out of step with power-of-two block and buffer
          // sizes, and its start depends on the size: 1000 starts at 232, 20000 at 32.
          for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i % 251 + size);
          codec.BeginPacket(kData);
          codec.OutgoingPacket().Append(payload.data(), static_cast<uint32_t>(size));
          ASSERT_TRUE(codec.SendPacket(link));
          sent.push_back(std::move(payload));
        }
        codec.BeginPacket(kStop);
        ASSERT_TRUE(codec.SendPacket(link));
        ASSERT_EQ(codec.RawOutput().Length(), 0u);

        ASSERT_EQ(link.Await(codec, deadline), kConfiguration) << peer_->StderrTail();
        EXPECT_EQ(codec.Rest(), configuration);
        // Bytes of the next packets may already be in the codec, so the keys have to change before
        // Await asks it for another message.
        codec.ActivateIncomingKeys();
        for (const Bytes& payload : sent) {
          ASSERT_EQ(link.Await(codec, deadline), kData) << peer_->StderrTail();
          std::string_view echoed = codec.Rest();
          EXPECT_EQ(Bytes(echoed.begin(), echoed.end()), payload) << payload.size();
        }
        ASSERT_EQ(link.Await(codec, deadline), kStop) << peer_->StderrTail();
        // The configuration, six data packets and the stop make 8: the count includes the packet
        // before the key change and does not restart there.
        EXPECT_EQ(codec.IncomingSequence(), 2 + std::size(sizes));
      }
    }
  }
}

}  // namespace
}  // namespace bvk
