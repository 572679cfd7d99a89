// What the SFTP tests of this folder share: one private sshd per program (internal-sftp, or
// the external sftp-server), a component connected to it as the test account, and a way to
// run one method either blocking or non-blocking (the host loop pumping messages until Done)
// and read the code it ended with.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "sftp/sftp_client.h"
#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {

using test::PrintTo;

// The server of this test program, started on first use.
inline SshdPeer& SharedSshd(bool external = false) {
  static std::unique_ptr<SshdPeer> servers[2];
  auto& slot = servers[external ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<SshdPeer>();
    if (!slot->Start({.hostKeys = {PeerKeyType::Rsa}, .externalSftpServer = external})) {
      ADD_FAILURE() << "sshd did not start";
    }
  }
  return *slot;
}

inline std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

inline std::string ReadLocal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteLocal(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool LocalExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A VT_BSTR variant from UTF-8 text.
inline std::unique_ptr<Text> Path(const std::string& text) {
  return std::make_unique<Text>(AnsiToWide(text));
}

// A component connected to `sshd` as the test account.
class SftpSession : public Client {
 public:
  // `bufferSize` is set before Connect, so the channel is sized by it as well.
  explicit SftpSession(SshdPeer& sshd, LONG bufferSize = 0) : sshd_(sshd) {
    Apply({.login = sshd.login(), .password = sshd.password()});
    EXPECT_EQ(com->put_BufferSize(bufferSize), S_OK);
    connected_ = ConnectBlocking(sshd.port()) == S_OK;
    EXPECT_TRUE(connected_) << sshd.log();
    sink.events.clear();
  }
  bool connected() const { return connected_; }
  IbvkSFTPCom* operator->() const { return com.get(); }

  void SetBlocking(bool blocking) { com->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE); }

  // Runs `call` in the current mode; the code the method ended with: the call's own failure,
  // else (non-blocking) the Done that followed. -1 when no Done came in time.
  int Run(const std::function<HRESULT()>& call) {
    VARIANT_BOOL blocking = VARIANT_FALSE;
    com->get_Blocking(&blocking);
    size_t before = Count(DISPID_EVENT_Done);
    HRESULT hr = call();
    if (hr != S_OK) return CodeOf(hr);
    if (blocking) return 0;
    if (!PumpUntil([&] { return Count(DISPID_EVENT_Done) > before; }, kPumpLimit)) return -1;
    return Last(DISPID_EVENT_Done).numbers.at(0);
  }
  static int CodeOf(HRESULT hr) {
    if (hr == S_OK) return 0;
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) != 0x800A0000u) return -2;
    return static_cast<int>(static_cast<uint32_t>(hr) & 0xFFFF);
  }

  std::string ListItem() { return com.Get(&IbvkSFTPCom::get_ListItem); }
  std::string ErrorText() { return com.Inside().ErrorTextValue(); }
  SHORT ServerErrorCode() {
    SHORT code = 0;
    com->get_ServerErrorCode(&code);
    return code;
  }
  std::string ServerErrorText() { return com.Get(&IbvkSFTPCom::get_ServerErrorText); }
  std::vector<std::string> Texts(DISPID id) const {
    std::vector<std::string> texts;
    for (const Received& entry : sink.events) {
      if (entry.id == id) texts.push_back(entry.texts.empty() ? "" : entry.texts[0]);
    }
    return texts;
  }
  std::vector<std::vector<LONG>> Numbers(DISPID id) const {
    std::vector<std::vector<LONG>> numbers;
    for (const Received& entry : sink.events) {
      if (entry.id == id) numbers.push_back(entry.numbers);
    }
    return numbers;
  }

  SshdPeer& sshd() { return sshd_; }

 private:
  SshdPeer& sshd_;
  bool connected_ = false;
};

// A local folder of the test's own, removed afterwards.
inline PeerTempDir& LocalDir() {
  static PeerTempDir dir("bvk-sftp-local");
  return dir;
}

}  // namespace bvk::test
