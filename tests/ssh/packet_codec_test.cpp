// SshPacketCodec in memory: two codecs talk to each other (client encodes, server decodes and
// back), and hand-made byte streams check framing, limits and the zlib wire form.
#include "ssh/packet_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ssh/hex.h"

namespace bvk {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::FromText;
using testing::ToHex;

// Moves SSH packets between codecs by hand: Encode queues a packet in the sender, TakeOutput
// empties that queue, Feed gives the bytes to a receiver, and Next pulls out one message per call.
// Encrypted tests arm both ends with separately built ciphers and MACs from a shared seed, and the
// codecs use them only once the keys are activated. Sequence numbers, CBC chaining and zlib
// history run on from packet to packet, so bytes must reach the receiver complete and in sending
// order. Packets built by PlainPacket, or by a zlib stream of the test's own, check the decoder
// without relying on the encoder.
constexpr uint8_t kKexInit = 20;
constexpr uint8_t kServiceRequest = 5;
constexpr uint8_t kChannelData = 94;

// For kNoMessage and kInvalidInput only the number is set and the payload stays empty, so
// comparing payloads alone cannot tell those results from a message without fields.
struct Message {
  uint8_t number = 0;
  Bytes payload;  // after the message number
};

// Queues one packet behind whatever the codec already holds, so several calls before TakeOutput
// give one run of packets. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
void Encode(SshPacketCodec& codec, uint8_t number, const Bytes& fields) {
  codec.BeginPacket(number);
  codec.OutgoingPacket().Append(fields.data(), static_cast<uint32_t>(fields.size()));
  ASSERT_TRUE(codec.EncodePacket());
}

Message Next(SshPacketCodec& codec) {
  Message m;
  // A start value that no payload here can have as its size, so a NextMessage that returns a
  // message without setting the length fails the check against Rest.
  uint32_t length = 0xdeadbeef;
  m.number = codec.NextMessage(&length);
  if (m.number != SshPacketCodec::kNoMessage && m.number != SshPacketCodec::kInvalidInput) {
    std::string_view rest = codec.Rest();
    EXPECT_EQ(length, rest.size());
    // A string_view does not own its bytes, so they are copied to keep the message usable after
    // the codec moves on.
    m.payload.assign(rest.begin(), rest.end());
  }
  return m;
}

Bytes TakeOutput(SshPacketCodec& codec) {
  // This is a reference to the codec's own queue, so the bytes must be copied before Skip drops
  // them. After that, the next call returns only packets encoded since.
  ByteBuffer& raw = codec.RawOutput();
  Bytes out(raw.Data(), raw.Data() + raw.Length());
  raw.Skip(raw.Length());
  return out;
}

void Feed(SshPacketCodec& codec, const Bytes& bytes) {
  codec.FeedRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Everything `from` has queued goes to `to` in one piece.
void Deliver(SshPacketCodec& from, SshPacketCodec& to) { Feed(to, TakeOutput(from)); }

// Repeatable test data: the same size and seed give the same bytes, so tests rebuild the expected
// value instead of storing it. With seed 9 the bytes start 9, 40, 71. The i >> 7 term shifts the
// sequence by one every 128 bytes, so that it does not simply repeat every 256.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
  return bytes;
}

// Bytes zlib cannot shrink on their own (a linear congruential sequence).
Bytes Noise(size_t n) {
  Bytes bytes(n);
  // The fixed start makes two calls of the same size return identical bytes, which the zlib
  // history check needs. The output is taken from bits 16 to 23 because the low bits of such a
  // generator repeat after short periods.
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

// A plaintext packet as the wire carries it: length, padding length, payload, padding.
Bytes PlainPacket(uint32_t length, uint8_t padding, const Bytes& payload, size_t padBytes) {
  // The length field, the padding byte and the number of padding bytes really appended are
  // independent arguments, so callers can make them contradict each other. Nothing is checked or
  // corrected here.
  Bytes packet = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), padding};
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet.insert(packet.end(), padBytes, 0);
  return packet;
}

// A well-formed plaintext packet for `payload` (message number included), padded to 8.
Bytes PlainPacket(const Bytes& payload) {
  // Counts 4 length bytes, 1 padding length byte and the payload. For a 1-byte payload that is 6;
  // the next step gives padding 2, below the minimum of 4, so it grows to 10. The packet has 16
  // bytes and its length field says 12, because that field does not count itself.
  uint32_t unpadded = 5 + static_cast<uint32_t>(payload.size());
  uint32_t padding = 8 - unpadded % 8;
  if (padding < 4) padding += 8;
  return PlainPacket(unpadded + padding - 4, static_cast<uint8_t>(padding), payload, padding);
}

// The algorithms of one direction. "none" is a real name that the factories accept, and turns
// encryption or the MAC off.
struct Suite {
  std::string cipher;
  std::string mac;
  bool compression;
};

// Key and IV depend only on the seed, so two calls with equal arguments give two separate objects
// that can decrypt each other's output. Tests also use this to rebuild the cipher a codec is
// using.
std::unique_ptr<SshCipher> KeyedCipher(const std::string& name, uint8_t seed) {
  auto cipher = CreateCipher(name);
  EXPECT_TRUE(cipher) << name;
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // above and the caller gets a plaintext cipher instead of a null pointer.
  if (!cipher) return CreateCipher("none");
  // 32 bytes cover the longest key used here, that of aes256-cbc, and 16 bytes cover the AES
  // block; ciphers with smaller needs use only the front. The changed seed keeps the IV different
  // from the key.
  const Bytes key = Pattern(32, seed);
  const Bytes iv = Pattern(16, seed ^ 0x5a);
  cipher->SetIV(iv.data());
  EXPECT_TRUE(cipher->SetKey(key.data()));
  return cipher;
}

std::unique_ptr<SshMac> KeyedMac(const std::string& name, uint8_t seed) {
  auto mac = CreateMac(name);
  EXPECT_TRUE(mac) << name;
  if (!mac) return CreateMac("none");
  // 20 bytes are enough for HMAC-SHA1, and HMAC-MD5 needs only 16. The changed seed keeps the MAC
  // key apart from the cipher key made from the same seed.
  const Bytes key = Pattern(20, seed ^ 0xc3);
  EXPECT_TRUE(mac->SetKey(key.data()));
  return mac;
}

// Gives `sender`'s outgoing and `receiver`'s incoming direction the same pending objects.
void Arm(SshPacketCodec& sender, SshPacketCodec& receiver, const Suite& suite, uint8_t seed) {
  // Both ends get their own objects, since each must advance its own CBC chain. Nothing changes
  // for traffic yet: pending objects take effect when the keys are activated.
  sender.SetPendingOutgoingCipher(KeyedCipher(suite.cipher, seed));
  sender.SetPendingOutgoingMac(KeyedMac(suite.mac, seed));
  sender.SetPendingOutgoingCompression(suite.compression);
  receiver.SetPendingIncomingCipher(KeyedCipher(suite.cipher, seed));
  receiver.SetPendingIncomingMac(KeyedMac(suite.mac, seed));
  receiver.SetPendingIncomingCompression(suite.compression);
}

// A client and a server codec with NEWKEYS exchanged for the given suites.
struct Pair {
  SshPacketCodec client;
  SshPacketCodec server;

  // The two directions use different keys: with the default seed 1, client to server uses 1 and
  // server to client 101. Tests that rebuild the client's outgoing cipher or MAC therefore pass
  // seed 1. No NEWKEYS packet is sent, so the sequence numbers do not move.
  void SwitchKeys(const Suite& toServer, const Suite& toClient, uint8_t seed = 1) {
    Arm(client, server, toServer, seed);
    Arm(server, client, toClient, static_cast<uint8_t>(seed + 100));
    client.ActivateNewKeys(6);
    server.ActivateNewKeys(6);
  }
};

// A cipher that counts the bytes it decrypts, to show that no block is decrypted twice.
class CountingCipher final : public SshCipher {
 public:
  // The base class is initialized before the members, so inner can still be read for its
  // properties here; it is moved from only afterwards.
  CountingCipher(std::unique_ptr<SshCipher> inner, uint32_t& decrypted)
      : SshCipher(inner->Name(), inner->BlockSize(), inner->KeyLength(), inner->IvLength()),
        inner_(std::move(inner)),
        decrypted_(decrypted) {}
  bool SetKey(const uint8_t* key) override { return inner_->SetKey(key); }
  void SetIV(const uint8_t* iv) override { inner_->SetIV(iv); }
  bool Encrypt(uint8_t* d, const uint8_t* s, uint32_t n) override {
    return inner_->Encrypt(d, s, n);
  }
  bool Decrypt(uint8_t* d, const uint8_t* s, uint32_t n) override {
    // Adds the requested length before the inner cipher runs, so a block decrypted a second time
    // raises the total even if the result is the same.
    decrypted_ += n;
    return inner_->Decrypt(d, s, n);
  }

 private:
  std::unique_ptr<SshCipher> inner_;
  // Refers to a variable of the test, which must stay alive for as long as Decrypt may be called.
  uint32_t& decrypted_;
};

// A socket stand-in that takes at most `room` bytes per offer.
class LimitedSender final : public RawSender {
 public:
  explicit LimitedSender(int room) : room_(room) {}
  int SendRaw(const uint8_t* bytes, uint32_t length) override {
    int taken = std::min<int>(room_, static_cast<int>(length));
    // With no room there is nothing to record, and the guard also keeps a negative count from
    // forming a backward range.
    if (taken > 0) sent.insert(sent.end(), bytes, bytes + taken);
    return taken;
  }
  Bytes sent;

 private:
  // A limit for each call, not a total that gets used up: a sender with room 10 takes 10 bytes
  // again on the next offer.
  int room_;
};

TEST(PacketCodec, PaddingLengths) {
  // Raw size = 4 + packet length (+ MAC); packet length = 1 + payload + padding.
  struct Case {
    const char* cipher;  // "" for the plaintext phase
    size_t payload;      // message number included
    uint32_t padding;
  };
  // The padding is block - (5 + payload) % block, plus one block if that is below 4. For
  // aes128-cbc, payload 11 gives 16 bytes, already whole, and still a full 16 of padding; payload
  // 12 gives 17 and padding 15; payload 8 gives 13, where 3 is too little and becomes 19.
  // Plaintext counts in blocks of 8.
  const Case cases[] = {
      {"", 3, 8},
      {"", 1, 10},
      {"", 2, 9},
      {"", 4, 7},
      {"", 7, 4},
      {"", 8, 11},
      {"aes128-cbc", 1, 10},
      {"aes128-cbc", 11, 16},
      {"aes128-cbc", 12, 15},
      {"aes128-cbc", 8, 19},
      {"aes256-cbc", 7, 4},
      {"3des-cbc", 3, 8},
      {"blowfish-cbc", 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " payload " + std::to_string(c.payload));
    Pair pair;
    if (*c.cipher != '\0') pair.SwitchKeys({c.cipher, "none", false}, {c.cipher, "none", false});
    const Bytes payload = Pattern(c.payload, 9);
    // The first pattern byte, 9, serves as the message number and the rest as fields, so the
    // payload on the wire is exactly c.payload bytes long.
    Encode(pair.client, payload[0], Bytes(payload.begin() + 1, payload.end()));
    const Bytes raw = TakeOutput(pair.client);
    ASSERT_EQ(raw.size(), 5 + c.payload + c.padding);
    // Only plaintext packets can be checked field by field; with a cipher the header is
    // unreadable, and the total size has to prove the padding. These lengths fit in the low two
    // bytes of the length field.
    if (*c.cipher == '\0') {
      EXPECT_EQ(raw[4], c.padding);
      EXPECT_EQ(uint32_t{raw[3]} | uint32_t{raw[2]} << 8, 1 + c.payload + c.padding);
    }
    Feed(pair.server, raw);
    Message m = Next(pair.server);
    EXPECT_EQ(m.number, payload[0]);
    EXPECT_EQ(m.payload, Bytes(payload.begin() + 1, payload.end()));
  }
}

TEST(PacketCodec, PlaintextPaddingIsZeroExceptForNewKeys) {
  SshPacketCodec codec;
  // 5 + 1 + 40 = 46 bytes would need 2 bytes of padding, so they get 10 and the packet has 56.
  Encode(codec, kKexInit, Pattern(40, 3));
  Bytes kexInit = TakeOutput(codec);
  ASSERT_GE(kexInit[4], 4);
  EXPECT_TRUE(
      std::all_of(kexInit.end() - kexInit[4], kexInit.end(), [](uint8_t b) { return b == 0; }));

  // NEWKEYS alone: 10 bytes of padding, drawn at random although nothing is encrypted yet.
  // Two packets' paddings differ (a chance of 2^-80 to fail).
  Encode(codec, SSH_MSG_NEWKEYS, {});
  Bytes first = TakeOutput(codec);
  Encode(codec, SSH_MSG_NEWKEYS, {});
  Bytes second = TakeOutput(codec);
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(first[4], 10);
  EXPECT_EQ(first[5], SSH_MSG_NEWKEYS);
  EXPECT_NE(Bytes(first.begin() + 6, first.end()), Bytes(second.begin() + 6, second.end()));
}

TEST(PacketCodec, RoundTripEveryCipherMacAndCompression) {
  const char* ciphers[] = {"3des-cbc",        "blowfish-cbc",     "aes128-cbc",
                           "aes192-cbc",      "aes256-cbc",       "rijndael128-cbc",
                           "rijndael192-cbc", "rijndael256-cbc",  "rijndael-cbc@lysator.liu.se",
                           "des-cbc",         "user@example.com", "cast128-cbc"};
  const char* macs[] = {"hmac-sha1", "hmac-md5", "none"};
  // The message number adds one byte, so 15 and 4095 become payloads of exactly 16 and 4096 bytes.
  // Size 0 sends a message that is nothing but its number.
  const size_t sizes[] = {0, 1, 15, 16, 100, 4095, 4096, 9000, 32768};
  for (const char* cipher : ciphers) {
    for (const char* mac : macs) {
      for (bool compression : {false, true}) {
        SCOPED_TRACE(std::string(cipher) + " " + mac + (compression ? " zlib" : ""));
        Pair pair;
        // Two plaintext packets first, so the sequence numbers start above zero.
        Encode(pair.client, kKexInit, Pattern(50, 1));
        Encode(pair.server, kKexInit, Pattern(60, 2));
        Deliver(pair.client, pair.server);
        Deliver(pair.server, pair.client);
        ASSERT_EQ(Next(pair.server).number, kKexInit);
        ASSERT_EQ(Next(pair.client).number, kKexInit);
        pair.SwitchKeys({cipher, mac, compression}, {cipher, mac, compression});
        for (size_t size : sizes) {
          const Bytes up = Pattern(size, static_cast<uint8_t>(size));
          // One repeated byte compresses far better than the pattern sent the other way, so with
          // zlib on the two directions carry very different packet sizes.
          const Bytes down = Bytes(size, static_cast<uint8_t>(size));
          Encode(pair.client, kChannelData, up);
          Encode(pair.server, kChannelData, down);
          Deliver(pair.client, pair.server);
          Deliver(pair.server, pair.client);
          Message atServer = Next(pair.server);
          Message atClient = Next(pair.client);
          ASSERT_EQ(atServer.number, kChannelData) << size;
          ASSERT_EQ(atClient.number, kChannelData) << size;
          EXPECT_EQ(atServer.payload, up) << size;
          EXPECT_EQ(atClient.payload, down) << size;
        }
        EXPECT_EQ(Next(pair.server).number, SshPacketCodec::kNoMessage);
        // One plaintext packet plus nine sizes makes 10. The call that just returned kNoMessage
        // consumed nothing and does not count.
        EXPECT_EQ(pair.server.IncomingSequence(), 1 + std::size(sizes));
        EXPECT_EQ(pair.client.OutgoingSequence(), 1 + std::size(sizes));
      }
    }
  }
}

// The first encrypted packet's MAC uses the number of packets already sent in its direction,
// plaintext ones included (RFC 4253 §6.4).
TEST(PacketCodec, SequenceNumbersCountPlaintextPackets) {
  Pair pair;
  for (int i = 0; i < 3; ++i) Encode(pair.client, kKexInit, Pattern(20, 1));
  Encode(pair.client, SSH_MSG_NEWKEYS, {});
  Deliver(pair.client, pair.server);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Next(pair.server).number, kKexInit);
  ASSERT_EQ(Next(pair.server).number, SSH_MSG_NEWKEYS);
  EXPECT_EQ(pair.client.OutgoingSequence(), 4u);
  EXPECT_EQ(pair.server.IncomingSequence(), 4u);

  const Suite suite{"aes128-cbc", "hmac-sha1", false};
  pair.SwitchKeys(suite, suite);
  EXPECT_TRUE(pair.client.EncryptionOn());
  // The length prefix of the string that follows: 0x0c is 12, the number of characters in
  // ssh-userauth.
  Bytes request = FromHex("0000000c");
  for (char c : std::string_view("ssh-userauth")) request.push_back(static_cast<uint8_t>(c));
  Encode(pair.client, kServiceRequest, request);
  const Bytes raw = TakeOutput(pair.client);

  // Decrypt independently and recompute the MAC with sequence number 4.
  auto cipher = KeyedCipher("aes128-cbc", 1);
  auto mac = KeyedMac("hmac-sha1", 1);
  // The encrypted part is whole 16-byte blocks, so the remainder comes from the 20-byte MAC alone.
  // Here 5 + 17 bytes are padded to 32, and 32 + 20 = 52 leaves 4, just as 20 does.
  ASSERT_EQ(raw.size() % 16, 20u % 16);
  Bytes plain(raw.begin(), raw.end() - 20);
  ASSERT_TRUE(cipher->Decrypt(plain.data(), plain.data(), static_cast<uint32_t>(plain.size())));
  // The four earlier packets had the numbers 0 to 3, so this one has 4. The MAC covers the
  // decrypted packet, including length and padding, which is why decryption comes first.
  const uint8_t* expected = mac->Compute(4, plain.data(), static_cast<uint32_t>(plain.size()));
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(ToHex(expected, 20), ToHex(raw.data() + plain.size(), 20));

  // A receiver that saw one plaintext packet fewer rejects the MAC.
  SshPacketCodec behind;
  for (int i = 0; i < 3; ++i) Feed(behind, PlainPacket({kKexInit, 0}));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Next(behind).number, kKexInit);
  behind.SetPendingIncomingCipher(KeyedCipher("aes128-cbc", 1));
  behind.SetPendingIncomingMac(KeyedMac("hmac-sha1", 1));
  // This codec has counted only 3 packets and so computes the MAC with number 3. Keys and bytes
  // are otherwise right, so the sequence number alone makes the check fail.
  behind.ActivateIncomingKeys();
  Feed(behind, raw);
  EXPECT_EQ(Next(behind).number, SshPacketCodec::kInvalidInput);

  Feed(pair.server, raw);
  Message m = Next(pair.server);
  EXPECT_EQ(m.number, kServiceRequest);
  EXPECT_EQ(pair.server.IncomingSequence(), 5u);
}

TEST(PacketCodec, PacketSplitOverManyReadsDecryptsEachByteOnce) {
  const Suite suite{"aes256-cbc", "hmac-md5", false};
  // Reads shorter than an AES block, exactly one block, one byte more, and many blocks at once.
  for (size_t chunk : {1, 3, 16, 17, 1000}) {
    SCOPED_TRACE(chunk);
    Pair pair;
    Arm(pair.client, pair.server, suite, 7);
    uint32_t decrypted = 0;
    // Replaces the receiver's cipher that Arm has just set. This must come before activation, and
    // the seed must match Arm's or the packet would not decrypt.
    pair.server.SetPendingIncomingCipher(
        std::make_unique<CountingCipher>(KeyedCipher(suite.cipher, 7), decrypted));
    pair.client.ActivateOutgoingKeys(0);
    pair.server.ActivateIncomingKeys();

    const Bytes payload = Pattern(2000, 4);
    Encode(pair.client, kChannelData, payload);
    const Bytes raw = TakeOutput(pair.client);
    for (size_t at = 0; at < raw.size(); at += chunk) {
      const size_t n = std::min(chunk, raw.size() - at);
      pair.server.FeedRaw(raw.data() + at, static_cast<uint32_t>(n));
      Message m = Next(pair.server);
      // No earlier read may yield the message, not even when the ciphertext is complete and only
      // part of the MAC is still to come.
      if (at + n < raw.size()) {
        ASSERT_EQ(m.number, SshPacketCodec::kNoMessage) << at;
      } else {
        ASSERT_EQ(m.number, kChannelData);
        EXPECT_EQ(m.payload, payload);
      }
    }
    // 5 + 2001 bytes are padded to 2016, and the 16-byte MD5 tag makes 2032 on the wire, so the
    // counter must stand at 2016 for each chunk size.
    EXPECT_EQ(decrypted, raw.size() - 16);  // everything but the MAC, exactly once
  }
}

TEST(PacketCodec, SeveralPacketsInOneRead) {
  Pair pair;
  const Suite suite{"3des-cbc", "hmac-sha1", true};
  pair.SwitchKeys(suite, suite);
  // The messages are numbered 90 to 94 so that a lost or swapped packet shows; the first has no
  // fields at all.
  for (uint8_t i = 0; i < 5; ++i)
    Encode(pair.client, static_cast<uint8_t>(90 + i), Pattern(i * 50, i));
  Bytes raw = TakeOutput(pair.client);
  // The first packet split after its first byte, its rest arriving together with the next
  // four packets.
  pair.server.FeedRaw(raw.data(), 1);
  EXPECT_EQ(Next(pair.server).number, SshPacketCodec::kNoMessage);
  pair.server.FeedRaw(raw.data() + 1, static_cast<uint32_t>(raw.size() - 1));
  for (uint8_t i = 0; i < 5; ++i) {
    Message m = Next(pair.server);
    EXPECT_EQ(m.number, 90 + i);
    EXPECT_EQ(m.payload, Pattern(i * 50, i));
  }
  EXPECT_EQ(Next(pair.server).number, SshPacketCodec::kNoMessage);
  EXPECT_EQ(pair.server.PendingInput(), 0u);
}

// IGNORE and DEBUG vanish between two messages but still count for the sequence numbers,
// or the MAC of the message after them would fail.
TEST(PacketCodec, IgnoreAndDebugAreSkipped) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plaintext");
    Pair pair;
    // Compression makes the test stricter: the packets share one zlib stream, so a skipped packet
    // must still be inflated or the text after it could not be.
    const Suite suite{"aes128-cbc", "hmac-sha1", true};
    if (encrypted) pair.SwitchKeys(suite, suite);
    Encode(pair.client, kChannelData, FromText("first"));
    Encode(pair.client, SSH_MSG_IGNORE, FromHex("00000003 616263"));
    // A boolean, the string "hi" and an empty string, each string led by its 4-byte length.
    Encode(pair.client, SSH_MSG_DEBUG, FromHex("01 00000002 6869 00000000"));
    Encode(pair.client, SSH_MSG_DEBUG, {});  // fields missing: still skipped
    Encode(pair.client, SSH_MSG_IGNORE, {});
    Encode(pair.client, kChannelData, FromText("second"));
    Deliver(pair.client, pair.server);
    EXPECT_EQ(Next(pair.server).payload, FromText("first"));
    Message second = Next(pair.server);
    EXPECT_EQ(second.number, kChannelData);
    EXPECT_EQ(second.payload, FromText("second"));
    // All six packets count, though only two were returned.
    EXPECT_EQ(pair.server.IncomingSequence(), 6u);
    EXPECT_EQ(Next(pair.server).number, SshPacketCodec::kNoMessage);
  }
}

TEST(PacketCodec, MessageZeroDoesNotHoldBackWhatFollows) {
  // The caller stops decoding at kNoMessage; a packet numbered 0 must not look like that while
  // a whole message waits behind it.
  SshPacketCodec codec;
  Feed(codec, PlainPacket({0, 1, 2}));
  Feed(codec, PlainPacket({kChannelData, 7}));
  EXPECT_EQ(codec.NextMessage(), kChannelData);
  // Both packets were consumed by the single call above.
  EXPECT_EQ(codec.IncomingSequence(), 2u);
  EXPECT_EQ(codec.NextMessage(), SshPacketCodec::kNoMessage);
}

TEST(PacketCodec, RejectsInvalidPlaintextPackets) {
  struct Case {
    const char* name;
    Bytes input;
    uint8_t result;
  };
  // Only the 6 header and message number bytes are written by hand; resize adds zeros up to the
  // full packet, the last 4 of them being the padding. 4 + 262140 = 262144 is a multiple of 8, so
  // the size limit is the only thing this case tests.
  Bytes longest = PlainPacket(262140, 4, {kChannelData}, 0);
  longest.resize(4 + 262140, 0);
  // Each bad packet breaks a chosen rule. Length 12 with padding 11 leaves 12 - 1 - 11 = 0 bytes
  // of payload, so there is no message number, while padding 10 leaves the one byte that is
  // enough. Length 13 makes 17 bytes on the wire, not a multiple of 8.
  const Case cases[] = {
      {"length 4", PlainPacket(4, 4, {}, 3), SshPacketCodec::kInvalidInput},
      {"length 0", Bytes(8, 0), SshPacketCodec::kInvalidInput},
      {"length 262145", FromHex("00040001 04 5e 0000"), SshPacketCodec::kInvalidInput},
      {"length 0xffffffff", FromHex("ffffffff 04 5e 0000"), SshPacketCodec::kInvalidInput},
      {"not whole blocks", PlainPacket(13, 4, {kChannelData, 1, 2, 3, 4, 5, 6, 7}, 4),
       SshPacketCodec::kInvalidInput},
      {"padding 3", PlainPacket(12, 3, {kChannelData, 1, 2, 3, 4, 5, 6, 7}, 3),
       SshPacketCodec::kInvalidInput},
      {"padding beyond the packet", PlainPacket(12, 200, {kChannelData, 1, 2, 3, 4, 5, 6}, 4),
       SshPacketCodec::kInvalidInput},
      {"no message number", PlainPacket(12, 11, {}, 11), SshPacketCodec::kInvalidInput},
      {"message 255", PlainPacket({255, 1, 2}), SshPacketCodec::kInvalidInput},
      {"message 0", PlainPacket({0, 1, 2}), SshPacketCodec::kNoMessage},
      {"smallest", PlainPacket(12, 10, {kChannelData}, 10), kChannelData},
      {"longest", longest, kChannelData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshPacketCodec codec;
    Feed(codec, c.input);
    EXPECT_EQ(codec.NextMessage(), c.result);
    // An empty input queue shows that message 0 was consumed, since its kNoMessage result looks
    // just like that of an incomplete packet. After invalid input the remainder is left unchecked.
    if (c.result != SshPacketCodec::kInvalidInput) {
      EXPECT_EQ(codec.PendingInput(), 0u);
    }
  }
}

TEST(PacketCodec, InvalidInputSticks) {
  SshPacketCodec codec;
  Feed(codec, PlainPacket(4, 4, {}, 3));
  // Well formed on its own, but it must not be returned: after a bad length there is no known
  // packet boundary to continue from.
  Feed(codec, PlainPacket({kChannelData}));
  EXPECT_EQ(codec.NextMessage(), SshPacketCodec::kInvalidInput);
  EXPECT_EQ(codec.NextMessage(), SshPacketCodec::kInvalidInput);
}

TEST(PacketCodec, RejectsTamperedEncryptedPackets) {
  struct Case {
    const char* name;
    size_t offsetFromEnd;  // which byte of the raw packet to flip
  };
  // The SHA-1 tag is the last 20 bytes, so offset 20 is its first byte and 21 is the end of the
  // ciphertext. Flipping ciphertext garbles the decrypted packet, which then no longer matches its
  // MAC.
  const Case cases[] = {
      {"last MAC byte", 1},
      {"first MAC byte", 20},
      {"last ciphertext byte", 21},
  };
  const Suite suite{"aes192-cbc", "hmac-sha1", false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    pair.SwitchKeys(suite, suite);
    Encode(pair.client, kChannelData, Pattern(100, 1));
    Bytes raw = TakeOutput(pair.client);
    raw[raw.size() - c.offsetFromEnd] ^= 0x01;
    Feed(pair.server, raw);
    EXPECT_EQ(Next(pair.server).number, SshPacketCodec::kInvalidInput);
  }
  // A first block that decrypts to a bad length is refused before any MAC arrives.
  Pair pair;
  pair.SwitchKeys(suite, suite);
  Bytes block(16, 0);
  // Sets the big-endian length field to 4, too short for a packet. The key seed below is the one
  // SwitchKeys uses for client to server, so the server decrypts exactly this block.
  block[3] = 4;
  auto cipher = KeyedCipher(suite.cipher, 1);
  ASSERT_TRUE(cipher->Encrypt(block.data(), block.data(), 16));
  Feed(pair.server, block);
  // Only 16 bytes have arrived, so kNoMessage here would mean that the receiver was waiting for
  // more data on the word of a bad length.
  EXPECT_EQ(Next(pair.server).number, SshPacketCodec::kInvalidInput);
}

// The outgoing zlib stream is what an independent inflater reads (RFC 1950 stream, partial
// flush per packet), and an independent deflater's packets decode.
TEST(PacketCodec, CompressionSpeaksPlainZlib) {
  // Without cipher and MAC the compressed payload lies readable in the packet, where the test can
  // reach it.
  const Suite zlibInClear{"none", "none", true};
  // The first and last payloads are identical, with about 10000 bytes between them. That is within
  // zlib's 32 KB window, so the last can be coded as references to the first.
  const std::vector<Bytes> payloads = {Noise(3000), FromText("hello hello hello"),
                                       Pattern(10000, 5), Noise(3000)};
  // Ours → theirs.
  {
    Pair pair;
    pair.SwitchKeys(zlibInClear, zlibInClear);
    z_stream theirs{};
    ASSERT_EQ(inflateInit(&theirs), Z_OK);
    size_t previousSize = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
      Encode(pair.client, kChannelData, payloads[i]);
      Bytes raw = TakeOutput(pair.client);
      // The packet length minus the padding length byte and the padding leaves the compressed
      // payload, which starts at offset 5.
      const uint32_t compressedLength =
          (uint32_t{raw[0]} << 24 | uint32_t{raw[1]} << 16 | uint32_t{raw[2]} << 8 | raw[3]) - 1 -
          raw[4];
      // Room for the message number and 64 spare bytes, so that surplus output would show in the
      // comparison instead of being cut off.
      Bytes out(payloads[i].size() + 1 + 64);
      theirs.next_in = raw.data() + 5;
      theirs.avail_in = compressedLength;
      theirs.next_out = out.data();
      theirs.avail_out = static_cast<uInt>(out.size());
      // The stream is flushed but not ended, so a correct packet gives Z_OK and not Z_STREAM_END.
      // The same inflater must see the packets in order, as later ones refer back to earlier data.
      ASSERT_EQ(inflate(&theirs, Z_SYNC_FLUSH), Z_OK);
      EXPECT_EQ(theirs.avail_in, 0u);
      out.resize(out.size() - theirs.avail_out);
      Bytes expected = {kChannelData};
      expected.insert(expected.end(), payloads[i].begin(), payloads[i].end());
      EXPECT_EQ(out, expected) << i;
      // The history runs on: the repeated first payload costs far less the second time.
      if (i == 0) previousSize = compressedLength;
      if (i == 3) {
        EXPECT_GT(previousSize, 2900u);
        EXPECT_LT(compressedLength, 100u);
      }
    }
    inflateEnd(&theirs);
  }
  // Theirs → ours.
  {
    Pair pair;
    pair.SwitchKeys(zlibInClear, zlibInClear);
    z_stream theirs{};
    ASSERT_EQ(deflateInit(&theirs, 9), Z_OK);
    for (const Bytes& payload : payloads) {
      Bytes plain = {kChannelData};
      plain.insert(plain.end(), payload.begin(), payload.end());
      // The spare room lets a single deflate call finish the flush even for noise, which grows
      // slightly when deflated.
      Bytes compressed(plain.size() + 1024);
      theirs.next_in = plain.data();
      theirs.avail_in = static_cast<uInt>(plain.size());
      theirs.next_out = compressed.data();
      theirs.avail_out = static_cast<uInt>(compressed.size());
      ASSERT_EQ(deflate(&theirs, Z_PARTIAL_FLUSH), Z_OK);
      compressed.resize(compressed.size() - theirs.avail_out);
      // All four packets are queued before the first is read, so the codec has to inflate them one
      // by one from a single continuing stream.
      Feed(pair.client, PlainPacket(compressed));
    }
    deflateEnd(&theirs);
    for (const Bytes& payload : payloads) {
      Message m = Next(pair.client);
      ASSERT_EQ(m.number, kChannelData);
      EXPECT_EQ(m.payload, payload);
    }
  }
}

TEST(PacketCodec, RejectsBadCompressedPayloads) {
  struct Case {
    const char* name;
    Bytes plain;  // deflated by the test's own stream
    bool corrupt;
    uint8_t result;
  };
  // The limit includes the message number: the accepted case is filled with kChannelData, so its
  // first byte is the number and the rest are fields. Such uniform data deflates to a small
  // packet, so the inflated size is what gets tested, not the packet length.
  const Case cases[] = {
      {"inflates beyond the limit", Bytes(SshPacketCodec::kMaxInflatedPayload + 1, 0), false,
       SshPacketCodec::kInvalidInput},
      {"exactly the limit", Bytes(SshPacketCodec::kMaxInflatedPayload, kChannelData), false,
       kChannelData},
      {"damaged stream", Pattern(500, 1), true, SshPacketCodec::kInvalidInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    pair.SwitchKeys({"none", "none", true}, {"none", "none", true});
    z_stream theirs{};
    ASSERT_EQ(deflateInit(&theirs, 6), Z_OK);
    Bytes compressed(c.plain.size() + 1024);
    // zlib declares next_in without const by default, but deflate only reads from it.
    theirs.next_in = const_cast<uint8_t*>(c.plain.data());
    theirs.avail_in = static_cast<uInt>(c.plain.size());
    theirs.next_out = compressed.data();
    theirs.avail_out = static_cast<uInt>(compressed.size());
    ASSERT_EQ(deflate(&theirs, Z_PARTIAL_FLUSH), Z_OK);
    compressed.resize(compressed.size() - theirs.avail_out);
    deflateEnd(&theirs);
    if (c.corrupt) {
      compressed[0] ^= 0xff;  // the zlib header check fails
    }
    Feed(pair.client, PlainPacket(compressed));
    EXPECT_EQ(pair.client.NextMessage(), c.result);
  }
}

// A second key exchange: new objects replace the old ones, the sequence numbers run on, and
// the compression streams start afresh on both sides.
TEST(PacketCodec, SecondKeyExchangeKeepsTrafficFlowing) {
  Pair pair;
  pair.SwitchKeys({"aes128-cbc", "hmac-sha1", true}, {"aes128-cbc", "hmac-sha1", true});
  Encode(pair.client, kChannelData, Bytes(1000, 'x'));
  Deliver(pair.client, pair.server);
  ASSERT_EQ(Next(pair.server).number, kChannelData);

  // Client to server, at RFC 4253 §7.3 moments: the client switches its outgoing keys right
  // after its NEWKEYS and may keep sending; the server switches at reading that NEWKEYS.
  const Suite second{"blowfish-cbc", "hmac-md5", true};
  // The new objects are only pending at this point, so the NEWKEYS packet encoded next still goes
  // out under the first keys.
  Arm(pair.client, pair.server, second, 42);
  Encode(pair.client, SSH_MSG_NEWKEYS, {});
  pair.client.ActivateOutgoingKeys(6);
  Encode(pair.client, kChannelData, Bytes(1000, 'x'));
  EXPECT_EQ(pair.client.OutgoingCipher().Name(), "blowfish-cbc");
  // One delivery carries NEWKEYS under the old keys and data under the new ones. The server must
  // stop after NEWKEYS and leave the bytes behind it untouched until its keys are switched.
  Deliver(pair.client, pair.server);
  ASSERT_EQ(Next(pair.server).number, SSH_MSG_NEWKEYS);
  pair.server.ActivateNewKeys(6);  // only the armed incoming direction switches
  EXPECT_EQ(pair.server.IncomingCipher().Name(), "blowfish-cbc");
  EXPECT_EQ(pair.server.OutgoingCipher().Name(), "aes128-cbc");
  Message m = Next(pair.server);
  EXPECT_EQ(m.number, kChannelData);
  EXPECT_EQ(m.payload, Bytes(1000, 'x'));
  // Data, NEWKEYS and data again: the count is not reset by the new keys, and the MAC of the last
  // packet depends on that.
  EXPECT_EQ(pair.server.IncomingSequence(), 3u);

  // Server to client still on the first keys.
  Encode(pair.server, kChannelData, FromText("still"));
  Deliver(pair.server, pair.client);
  EXPECT_EQ(Next(pair.client).payload, FromText("still"));
}

TEST(PacketCodec, SendPacketKeepsWhatTheSocketRefuses) {
  SshPacketCodec codec;
  LimitedSender sender(10);
  codec.BeginPacket(kKexInit);
  codec.PutUint32(7);
  codec.PutText("abc");
  // Success means that the packet was encoded and queued, not that it was sent: the sender takes
  // only 10 of the 24 bytes and the rest waits in RawOutput.
  ASSERT_TRUE(codec.SendPacket(sender));
  EXPECT_EQ(sender.sent.size(), 10u);
  const uint32_t queued = codec.RawOutput().Length();
  EXPECT_EQ(queued + 10, 24u);  // 5 + 1 + 4 + 7 = 17 bytes, padded to 24
  LimitedSender refusing(0);
  // A refused offer must leave the queue as it is, or the stream would lose bytes.
  EXPECT_EQ(codec.FlushOutput(refusing), 0u);
  EXPECT_EQ(codec.RawOutput().Length(), queued);
  EXPECT_EQ(codec.FlushOutput(sender), 10u);
  // 14 bytes were left after the first send; the previous flush took 10 of them and this one takes
  // the final 4.
  EXPECT_EQ(codec.FlushOutput(sender), queued - 10);
  EXPECT_EQ(codec.RawOutput().Length(), 0u);

  SshPacketCodec receiver;
  // The three partial sends, joined in order, must form the one original packet.
  Feed(receiver, sender.sent);
  ASSERT_EQ(receiver.NextMessage(), kKexInit);
  EXPECT_EQ(receiver.GetUint32(), 7u);
  std::string text;
  ASSERT_TRUE(receiver.GetString(text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(receiver.Rest().empty());
}

TEST(PacketCodec, EncodeNeedsABegunMessage) {
  SshPacketCodec codec;
  EXPECT_FALSE(codec.EncodePacket());
  EXPECT_EQ(codec.RawOutput().Length(), 0u);
  // A failed encode must not use up a sequence number, or the next packet's MAC would not match
  // the receiver's count.
  EXPECT_EQ(codec.OutgoingSequence(), 0u);
}

TEST(PacketCodec, RandomBytesDiffer) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(SshPacketCodec::RandomBytes(a, sizeof a));
  ASSERT_TRUE(SshPacketCodec::RandomBytes(b, sizeof b));
  // Two equal draws of 32 random bytes are too unlikely to matter, so equality would mean that the
  // buffers were not filled with random data.
  EXPECT_NE(ToHex(a, sizeof a), ToHex(b, sizeof b));
  EXPECT_TRUE(SshPacketCodec::RandomBytes(a, 0));
}

}  // namespace
}  // namespace bvk
