// The native C interface against the private sshd: blocking calls, the host-key policies,
// raw file access, the thread and re-entrancy rules, and the loop descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bvk/sftp.h"
#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace {

using bvk::test::PeerKeyType;
using bvk::test::PeerTempDir;
using bvk::test::SshdPeer;

// A file that cannot be opened reads as an empty string, so callers compare the result with
// contents that are not empty.
std::string ReadLocal(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the next call looks at it. Earlier contents are replaced.
void WriteLocal(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// One sshd serves the whole suite, while each test gets its own local folder, known-hosts file and
// list of sessions. Files a test leaves in the server's folder are therefore still there for later
// tests. TearDown frees every session still listed, so a test that has a session freed elsewhere
// must take it off the list with Forget, or it would be freed twice.
class NativeSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new SshdPeer;
    ASSERT_TRUE(sshd_->Start());
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  void SetUp() override {
    knownHosts_ = local_.Path("known_hosts");
    WriteLocal(knownHosts_, KnownHostsLines());
  }
  void TearDown() override {
    for (bvk_sftp* s : sessions_) bvk_sftp_free(s);
  }

  // A host on a port of its own is listed as [address]:port, followed by a space and the public
  // key. Both the RSA and the DSS key are listed, so the strict check passes with either one.
  static std::string KnownHostsLines() {
    const std::string name = "[127.0.0.1]:" + std::to_string(sshd_->port()) + " ";
    return name + sshd_->hostKey(PeerKeyType::Rsa).publicLine + "\n" + name +
           sshd_->hostKey(PeerKeyType::Dss).publicLine + "\n";
  }

  // A session with the server's address and account and the test's known-hosts file.
  bvk_sftp* Session(int policy = BVK_SFTP_HOST_KEY_STRICT) {
    bvk_sftp* s = bvk_sftp_new();
    EXPECT_NE(nullptr, s);
    // The session is listed before anything is set on it, so TearDown frees it even when one of
    // the setters fails.
    sessions_.push_back(s);
    EXPECT_EQ(0, bvk_sftp_set_host(s, sshd_->host(), sshd_->port()));
    EXPECT_EQ(0, bvk_sftp_set_user(s, sshd_->login().c_str()));
    EXPECT_EQ(0, bvk_sftp_set_password(s, sshd_->password().c_str()));
    EXPECT_EQ(0, bvk_sftp_set_known_hosts(s, knownHosts_.c_str(), policy));
    EXPECT_EQ(0, bvk_sftp_set_timeout(s, 20));
    return s;
  }
  // A failed connect is recorded but the session is still returned, because gtest's ASSERT macros
  // cannot be used in a function that returns a value. The caller's next calls then fail as well.
  bvk_sftp* Connected() {
    bvk_sftp* s = Session();
    EXPECT_EQ(0, bvk_sftp_connect(s)) << bvk_sftp_error_text(s);
    return s;
  }
  // This only removes the pointer from the list; the session itself is not freed.
  void Forget(bvk_sftp* s) { std::erase(sessions_, s); }

  static SshdPeer* sshd_;
  PeerTempDir local_{"bvk-native"};
  std::string knownHosts_;
  std::vector<bvk_sftp*> sessions_;
};

SshdPeer* NativeSession::sshd_ = nullptr;

// Both vectors are filled together, so an index found in `names` also selects the matching entry
// of `attributes`.
struct Listing {
  std::vector<std::string> names;
  std::vector<bvk_sftp_attributes> attributes;
};

// The name and attributes are copied, so the listing does not depend on how long the callback's
// pointers stay valid.
void Collect(void* user, const char* name, const char*, const bvk_sftp_attributes* attributes) {
  auto* listing = static_cast<Listing*>(user);
  listing->names.emplace_back(name);
  listing->attributes.push_back(*attributes);
}

TEST_F(NativeSession, BlockingCallsMoveFilesAndNamesByteForByte) {
  bvk_sftp* s = Connected();
  EXPECT_NE(std::string::npos, std::string(bvk_sftp_server_banner(s)).find("OpenSSH"));
  // Beyond 2 GiB of progress is another test's; here the sizes and names must survive.
  const std::string data(300000, 'q');
  WriteLocal(local_.Path("up.bin"), data);
  // A name that is not UTF-8 and one that is.
  const std::string latin1 = "caf\xe9.bin", utf8 = "na\xc3\xafve.bin";
  ASSERT_EQ(0, bvk_sftp_put(s, local_.Path("up.bin").c_str(), latin1.c_str()))
      << bvk_sftp_error_text(s);
  ASSERT_EQ(0, bvk_sftp_put(s, local_.Path("up.bin").c_str(), utf8.c_str()));
  // The uploaded file is read from the server's folder on disk and not through the client, so an
  // error made alike in both directions cannot hide.
  EXPECT_EQ(data, sshd_->ReadRootFile(latin1));
  EXPECT_EQ(data, sshd_->ReadRootFile(utf8));

  Listing listing;
  ASSERT_EQ(0, bvk_sftp_list(s, ".", Collect, &listing));
  for (const std::string& name : {latin1, utf8}) {
    auto found = std::find(listing.names.begin(), listing.names.end(), name);
    ASSERT_NE(listing.names.end(), found) << name;
    EXPECT_EQ(data.size(), listing.attributes[found - listing.names.begin()].size);
  }

  bvk_sftp_attributes attributes{};
  ASSERT_EQ(0, bvk_sftp_stat(s, latin1.c_str(), &attributes));
  struct stat local {};
  // The server runs on this machine, so the same file can be examined directly and gives the
  // values the protocol should report.
  ASSERT_EQ(0, stat(sshd_->RootPath(latin1).c_str(), &local));
  EXPECT_EQ(uint64_t(local.st_size), attributes.size);
  // st_mode is compared unmasked: the reported permissions must contain the file type bits as well
  // as the access bits.
  EXPECT_EQ(uint32_t(local.st_mode), attributes.permissions);
  EXPECT_EQ(int64_t(local.st_mtime), attributes.mtime);

  ASSERT_EQ(0, bvk_sftp_get(s, latin1.c_str(), local_.Path("down.bin").c_str()));
  EXPECT_EQ(data, ReadLocal(local_.Path("down.bin")));

  ASSERT_EQ(0, bvk_sftp_chmod(s, latin1.c_str(), 0640));
  ASSERT_EQ(0, stat(sshd_->RootPath(latin1).c_str(), &local));
  // The mask drops the file type bits, leaving only what chmod can set.
  EXPECT_EQ(0640u, local.st_mode & 07777);

  ASSERT_EQ(0, bvk_sftp_rename(s, latin1.c_str(), "renamed.bin"));
  EXPECT_EQ(data, sshd_->ReadRootFile("renamed.bin"));
  ASSERT_EQ(0, bvk_sftp_mkdir(s, "made"));
  // The call allocates the string and the caller owns it; it goes back through
  // bvk_sftp_free_string.
  char* absolute = nullptr;
  ASSERT_EQ(0, bvk_sftp_realpath(s, "made", &absolute));
  EXPECT_EQ(sshd_->RootPath("made"), absolute);
  bvk_sftp_free_string(absolute);
  ASSERT_EQ(0, bvk_sftp_rmdir(s, "made"));
  ASSERT_EQ(0, bvk_sftp_remove(s, "renamed.bin"));
  ASSERT_EQ(0, bvk_sftp_remove(s, utf8.c_str()));
  EXPECT_EQ(0, bvk_sftp_disconnect(s));
}

TEST_F(NativeSession, FailuresCarryNumberTextAndTheServersStatus) {
  bvk_sftp* s = Connected();
  bvk_sftp_attributes attributes{};
  struct Case {
    const char* what;
    int result;
    int status;
  };
  // The calls run while the table is being initialised, from top to bottom. When the loop starts,
  // the session itself remembers only the rmdir; the earlier results survive in the table.
  const Case cases[] = {
      {"stat", bvk_sftp_stat(s, "no-such-file", &attributes), BVK_SFTP_STATUS_NO_SUCH_FILE},
      {"get", bvk_sftp_get(s, "no-such-file", local_.Path("x").c_str()),
       BVK_SFTP_STATUS_NO_SUCH_FILE},
      {"remove", bvk_sftp_remove(s, "no-such-file"), BVK_SFTP_STATUS_NO_SUCH_FILE},
      {"rmdir", bvk_sftp_rmdir(s, "/"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BVK_SFTP_ESERVER, c.result);
  }
  // The last call's outcome stays readable until the next call.
  EXPECT_EQ(BVK_SFTP_ESERVER, bvk_sftp_errno(s));
  EXPECT_STRNE("", bvk_sftp_error_text(s));
  EXPECT_NE(0, bvk_sftp_server_status(s));
  // The call is repeated to give the session a known last outcome, whose exact status number can
  // then be checked.
  ASSERT_EQ(BVK_SFTP_ESERVER, bvk_sftp_stat(s, "no-such-file", &attributes));
  EXPECT_EQ(BVK_SFTP_STATUS_NO_SUCH_FILE, bvk_sftp_server_status(s));
  EXPECT_STRNE("", bvk_sftp_server_message(s));
  // A local file that is not there, and arguments the calls cannot take.
  EXPECT_EQ(BVK_SFTP_ENOLOCALFILE, bvk_sftp_put(s, local_.Path("missing").c_str(), "x"));
  EXPECT_EQ(BVK_SFTP_EINVALID, bvk_sftp_stat(s, nullptr, &attributes));
  // Port 0 is refused by the setter itself, and this counts as the session's last outcome just
  // like a failed remote call.
  EXPECT_EQ(BVK_SFTP_EINVALID, bvk_sftp_set_host(s, "h", 0));
  EXPECT_STREQ("Invalid argument.", bvk_sftp_error_text(s));
  // A success clears them.
  ASSERT_EQ(0, bvk_sftp_stat(s, ".", &attributes));
  EXPECT_EQ(0, bvk_sftp_errno(s));
  EXPECT_STREQ("", bvk_sftp_error_text(s));
  EXPECT_EQ(0, bvk_sftp_server_status(s));

  // This session has its address and account but was never connected, so the call is refused
  // without asking a server.
  bvk_sftp* idle = Session();
  EXPECT_EQ(BVK_SFTP_ENOTCONNECTED, bvk_sftp_stat(idle, ".", &attributes));
}

TEST_F(NativeSession, RawFileAccessReadsAndWritesAtPositions) {
  bvk_sftp* s = Connected();
  // Create and truncate together give an empty file whether or not one of that name exists.
  const int create =
      BVK_SFTP_OPEN_READ | BVK_SFTP_OPEN_WRITE | BVK_SFTP_OPEN_CREATE | BVK_SFTP_OPEN_TRUNCATE;
  // The read, write and close calls take no handle: the session itself holds the open file.
  ASSERT_EQ(0, bvk_sftp_open_file(s, "raw.bin", create)) << bvk_sftp_error_text(s);
  // More than one write step, then a patch in the middle.
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  ASSERT_EQ(0, bvk_sftp_write_file(s, 0, data.data(), data.size())) << bvk_sftp_error_text(s);
  // Writing at a position overwrites and does not insert, so the expected text is changed by a
  // replacement of equal length.
  ASSERT_EQ(0, bvk_sftp_write_file(s, 1000, "PATCH", 5));
  data.replace(1000, 5, "PATCH");
  std::string back;
  char buffer[70000];
  // Each read starts where the collected bytes end, and a read may return fewer bytes than the
  // buffer holds. Success with a count of 0 marks the end of the file; 200000 bytes need at least
  // three reads of up to 70000 before it.
  for (;;) {
    size_t got = 0;
    ASSERT_EQ(0, bvk_sftp_read_file(s, back.size(), buffer, sizeof buffer, &got))
        << bvk_sftp_error_text(s);
    if (got == 0) break;
    back.append(buffer, got);
    // This ends the loop if reads past the end kept returning data.
    ASSERT_LE(back.size(), data.size());
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 200000-byte strings.
  EXPECT_TRUE(data == back) << back.size() << " bytes read";
  ASSERT_EQ(0, bvk_sftp_close_file(s));
  EXPECT_TRUE(data == sshd_->ReadRootFile("raw.bin"));
  EXPECT_EQ(BVK_SFTP_ESERVER, bvk_sftp_open_file(s, "no-dir/raw.bin", BVK_SFTP_OPEN_READ));
  EXPECT_EQ(BVK_SFTP_STATUS_NO_SUCH_FILE, bvk_sftp_server_status(s));
}

// `answer` goes in and is what the callback returns, 1 to accept and 0 to refuse; the other fields
// record what it was told. A status of -1 means that it was not called.
struct HostKeySeen {
  int calls = 0;
  int status = -1;
  std::string type, sha256, file;
  int answer = 1;
};

int RecordHostKey(void* user, const bvk_sftp_host_key* key) {
  auto* seen = static_cast<HostKeySeen*>(user);
  ++seen->calls;
  seen->status = key->status;
  seen->type = key->key_type;
  seen->sha256 = key->sha256;
  seen->file = key->known_hosts_file;
  return seen->answer;
}

// Under the strict policy a callback can refuse a listed key but cannot admit an unknown one.
// Accept-new admits unknown keys but no changed ones, and fails when the key cannot be saved. Ask
// leaves the decision to the callback; without one, only listed keys pass.
TEST_F(NativeSession, HostKeysAreCheckedAgainstTheKnownHostsFile) {
  const std::string listed = KnownHostsLines();
  // This is an RSA key under the server's own name, but it is the client's, so the key the server
  // presents counts as changed.
  const std::string other = "[127.0.0.1]:" + std::to_string(sshd_->port()) + " " +
                            sshd_->clientKey(PeerKeyType::Rsa).publicLine + "\n";
  struct Case {
    const char* what;
    int policy;
    std::string file;  // the known-hosts file's text; "-" for a file that cannot be written
    bool callback;
    int answer;
    int result;
    int status;  // what the callback is told
  };
  const Case cases[] = {
      {"strict, listed", BVK_SFTP_HOST_KEY_STRICT, listed, false, 1, 0, -1},
      {"strict, empty file", BVK_SFTP_HOST_KEY_STRICT, "", false, 1, BVK_SFTP_EHOSTKEY, -1},
      {"strict, changed", BVK_SFTP_HOST_KEY_STRICT, other, false, 1, BVK_SFTP_EHOSTKEY, -1},
      {"strict, callback accepts unknown", BVK_SFTP_HOST_KEY_STRICT, "", true, 1, BVK_SFTP_EHOSTKEY,
       BVK_SFTP_KEY_UNKNOWN},
      {"strict, callback refuses listed", BVK_SFTP_HOST_KEY_STRICT, listed, true, 0,
       BVK_SFTP_EHOSTKEY, BVK_SFTP_KEY_KNOWN},
      {"accept new", BVK_SFTP_HOST_KEY_ACCEPT_NEW, "", false, 1, 0, -1},
      {"accept new, changed", BVK_SFTP_HOST_KEY_ACCEPT_NEW, other, false, 1, BVK_SFTP_EHOSTKEY, -1},
      {"accept new, unwritable", BVK_SFTP_HOST_KEY_ACCEPT_NEW, "-", false, 1,
       BVK_SFTP_EKNOWNHOSTSWRITE, -1},
      {"ask, no callback, unknown", BVK_SFTP_HOST_KEY_ASK, "", false, 1, BVK_SFTP_EHOSTKEY, -1},
      {"ask, no callback, listed", BVK_SFTP_HOST_KEY_ASK, listed, false, 1, 0, -1},
      {"ask, callback accepts unknown", BVK_SFTP_HOST_KEY_ASK, "", true, 1, 0,
       BVK_SFTP_KEY_UNKNOWN},
      {"ask, callback refuses changed", BVK_SFTP_HOST_KEY_ASK, other, true, 0, BVK_SFTP_EHOSTKEY,
       BVK_SFTP_KEY_CHANGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance from the start of the table is the index of the case, so each case has its own
    // file (kh-0, kh-1 and so on) and a key saved by one does not affect another.
    std::string path = local_.Path("kh-" + std::to_string(&c - cases));
    if (c.file == "-") {
      // The parent folder does not exist, so the file can be neither read nor created.
      path = local_.Path("no-such-folder/known_hosts");
    } else {
      WriteLocal(path, c.file);
    }
    bvk_sftp* s = Session();
    // This replaces the file and policy that Session() has already set.
    ASSERT_EQ(0, bvk_sftp_set_known_hosts(s, path.c_str(), c.policy));
    HostKeySeen seen;
    seen.answer = c.answer;
    if (c.callback) bvk_sftp_set_host_key_callback(s, RecordHostKey, &seen);
    EXPECT_EQ(c.result, bvk_sftp_connect(s)) << bvk_sftp_error_text(s);
    if (c.result == BVK_SFTP_EHOSTKEY || c.result == BVK_SFTP_EKNOWNHOSTSWRITE) {
      // The description says what was refused, or which file could not be written.
      const std::string text = bvk_sftp_error_text(s);
      EXPECT_NE(std::string::npos, text.find(c.result == BVK_SFTP_EHOSTKEY ? "SHA256:" : path))
          << text;
    }
    if (c.callback) {
      EXPECT_EQ(1, seen.calls);
      EXPECT_EQ(c.status, seen.status);
      EXPECT_EQ(path, seen.file);
      // rfind with position 0 looks only at the start, so a result of 0 means that the text begins
      // with the prefix.
      EXPECT_EQ(0u, seen.sha256.rfind("SHA256:", 0));
    }
    if (c.policy == BVK_SFTP_HOST_KEY_ACCEPT_NEW && c.result == 0) {
      // The new key was saved: the next strict connection takes it.
      bvk_sftp* again = Session();
      ASSERT_EQ(0, bvk_sftp_set_known_hosts(again, path.c_str(), BVK_SFTP_HOST_KEY_STRICT));
      EXPECT_EQ(0, bvk_sftp_connect(again)) << bvk_sftp_error_text(again);
    }
  }
}

TEST_F(NativeSession, TheDefaultKnownHostsFileIsTheUsersAndStrict) {
  // HOME points at a folder without .ssh: no key is known, so the connection is refused.
  const char* home = getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = home != nullptr ? home : "";
  setenv("HOME", local_.path().c_str(), 1);
  // Session() is not used here because it would set a known-hosts file, and this test needs the
  // default one.
  bvk_sftp* s = bvk_sftp_new();
  sessions_.push_back(s);
  bvk_sftp_set_host(s, sshd_->host(), sshd_->port());
  bvk_sftp_set_user(s, sshd_->login().c_str());
  bvk_sftp_set_password(s, sshd_->password().c_str());
  EXPECT_EQ(BVK_SFTP_EHOSTKEY, bvk_sftp_connect(s));
  mkdir(local_.Path(".ssh").c_str(), 0700);
  WriteLocal(local_.Path(".ssh/known_hosts"), KnownHostsLines());
  // The same session succeeds after its refused attempt, which shows that the file is read anew
  // for each connect and that a refusal does not spoil the session.
  EXPECT_EQ(0, bvk_sftp_connect(s)) << bvk_sftp_error_text(s);
  // The variable belongs to the whole process, so it is put back for later tests, and removed
  // again if it was not set before. Only EXPECT checks come before this point; an ASSERT would
  // return early and leave HOME changed.
  if (home != nullptr) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

// A nestedResult of -1 means that the nested call has not been tried yet.
struct Nested {
  bvk_sftp* sftp = nullptr;
  int progressCalls = 0;
  int nestedResult = -1;
  uint64_t last = 0, total = 0;
};

void ProgressTriesToWait(void* user, uint64_t position, uint64_t total) {
  auto* nested = static_cast<Nested*>(user);
  ++nested->progressCalls;
  nested->last = position;
  nested->total = total;
  bvk_sftp_attributes attributes;
  // Only the first progress call tries to wait; after that the stored result is no longer -1.
  if (nested->nestedResult == -1)
    nested->nestedResult = bvk_sftp_stat(nested->sftp, ".", &attributes);
}

TEST_F(NativeSession, ABlockingCallInsideACallbackFailsAtOnceAndTheOuterCallGoesOn) {
  bvk_sftp* s = Connected();
  WriteLocal(local_.Path("p.bin"), std::string(500000, 'p'));
  Nested nested;
  nested.sftp = s;
  bvk_sftp_set_progress_callback(s, ProgressTriesToWait, &nested);
  ASSERT_EQ(0, bvk_sftp_put(s, local_.Path("p.bin").c_str(), "p.bin")) << bvk_sftp_error_text(s);
  EXPECT_GT(nested.progressCalls, 0);
  EXPECT_EQ(BVK_SFTP_ECANNOTWAIT, nested.nestedResult);
  // The last progress call reports the full size, so a caller can rely on position reaching total
  // in a completed upload.
  EXPECT_EQ(500000u, nested.last);
  EXPECT_EQ(500000u, nested.total);
  EXPECT_EQ(0, bvk_sftp_errno(s));  // the outer call's outcome, not the nested one's
}

struct Doomed {
  bvk_sftp* sftp = nullptr;
  int calls = 0;
};

TEST_F(NativeSession, ASessionFreedInsideItsProgressCallbackGoesQuiet) {
  bvk_sftp* s = Connected();
  // The callback frees this session, so TearDown must not find it in the list.
  Forget(s);
  WriteLocal(local_.Path("doomed.bin"), std::string(2 << 20, 'd'));
  Doomed doomed{s};
  bvk_sftp_set_progress_callback(
      s,
      [](void* user, uint64_t, uint64_t) {
        auto* d = static_cast<Doomed*>(user);
        // The count goes up on every call but the session is freed only on the first, so an
        // unwanted later call would show as a count of 2 without a second free.
        if (d->calls++ == 0) bvk_sftp_free(d->sftp);
      },
      &doomed);
  // The call on the freed session still returns (as aborted) and nothing is called after.
  const int result = bvk_sftp_put(s, local_.Path("doomed.bin").c_str(), "doomed.bin");
  EXPECT_NE(0, result);
  EXPECT_EQ(1, doomed.calls);
  // The thread's other sessions go on.
  bvk_sftp* other = Connected();
  bvk_sftp_attributes attributes;
  EXPECT_EQ(0, bvk_sftp_stat(other, ".", &attributes));
}

TEST_F(NativeSession, ACallWithNothingToAskEndsAtOnce) {
  bvk_sftp* s = Connected();
  // Closing without an open file is a success that has nothing to wait for; the stat below shows
  // that the session still works afterwards.
  EXPECT_EQ(0, bvk_sftp_close_file(s));  // no file is open
  bvk_sftp_attributes attributes;
  EXPECT_EQ(0, bvk_sftp_stat(s, ".", &attributes));
}

TEST_F(NativeSession, ASessionAnswersOnlyOnItsOwnThreadButAbortComesFromAnywhere) {
  bvk_sftp* s = Connected();
  int fromOther = 0;
  // The thread is joined at once, so it never uses the session at the same time as this one, and
  // `fromOther` needs no lock.
  std::thread([&] {
    bvk_sftp_attributes attributes;
    fromOther = bvk_sftp_stat(s, ".", &attributes);
  }).join();
  EXPECT_EQ(BVK_SFTP_EWRONGTHREAD, fromOther);
  // The refusal is stored in the session, so the owning thread sees it as the last outcome too.
  EXPECT_EQ(BVK_SFTP_EWRONGTHREAD, bvk_sftp_errno(s));

  // A large upload, aborted from another thread once it is under way.
  const std::string path = local_.Path("big.bin");
  {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the empty file gives it a length of 1 GiB without writing any data, which leaves
    // enough to send for the abort to arrive in the middle.
    ASSERT_EQ(0, ftruncate(fd, 1 << 30));
    close(fd);
  }
  struct Started {
    // The progress callback sets the flag while the aborting thread polls it, so it has to be
    // atomic.
    std::atomic<bool> moving{false};
  } started;
  bvk_sftp_set_progress_callback(
      s, [](void* user, uint64_t, uint64_t) { static_cast<Started*>(user)->moving = true; },
      &started);
  std::thread aborter([&] {
    // The wait is limited to 2000 steps of 5 ms, about 10 seconds; after that the abort is sent
    // anyway, so an upload that never reports progress does not block the test for good.
    for (int i = 0; i < 2000 && !started.moving; ++i) usleep(5000);
    bvk_sftp_abort(s);
  });
  const int result = bvk_sftp_put(s, path.c_str(), "big.bin");
  aborter.join();
  // Which of the two codes comes back depends on the moment at which the abort reaches the upload.
  EXPECT_TRUE(result == BVK_SFTP_ETRANSFERABORTED || result == BVK_SFTP_EABORTED) << result;
  EXPECT_EQ(0, bvk_sftp_busy(s));
}

// Started operations on one thread, driven by poll() on the sessions' descriptors.
struct Chain {
  // The test owns this structure, so it stays readable after the session in it has been freed.
  bvk_sftp* sftp = nullptr;
  std::string remote, local;
  // 0 while the connect is running, 1 while the download is running, 2 once the chain has ended,
  // well or badly.
  int step = 0;
  // -1 until the chain ends; -2 marks a failure of the stat between the two operations.
  int result = -1;
  bool freeInDone = false;
};

// This one callback ends both operations and uses `step` to tell them apart: after the connect it
// makes a blocking stat and starts the download, after the download it records the result. An
// error in either ends the chain at once.
void ChainDone(void* user, bvk_sftp* sftp, int result) {
  auto* chain = static_cast<Chain*>(user);
  if (result != 0 || chain->step == 1) {
    chain->result = result;
    chain->step = 2;
    // The session is gone after this, so the function returns without touching `sftp` again.
    if (chain->freeInDone) bvk_sftp_free(sftp);
    return;
  }
  // The step is advanced before the download starts, so its completion is not mistaken for that of
  // the connect.
  chain->step = 1;
  // A blocking call is fine here: done runs outside the component's events.
  bvk_sftp_attributes attributes;
  if (bvk_sftp_stat(sftp, ".", &attributes) != 0) {
    chain->result = -2;
    chain->step = 2;
    return;
  }
  if (bvk_sftp_start_get(sftp, chain->remote.c_str(), chain->local.c_str(), ChainDone, chain)) {
    // A download that could not be started also ends the chain here, or the loop in the test would
    // go on waiting for it.
    chain->result = bvk_sftp_errno(sftp);
    chain->step = 2;
  }
}

TEST_F(NativeSession, StartedOperationsRunFromTheDescriptorsOfOneThread) {
  constexpr int kSessions = 3;
  Chain chains[kSessions];
  std::vector<pollfd> fds;
  for (int i = 0; i < kSessions; ++i) {
    const std::string name = "loop-" + std::to_string(i) + ".bin";
    // Each file has its own size and letter (100000 times a, 150000 times b, 200000 times c), so
    // data that ends up in the wrong session is noticed.
    sshd_->WriteRootFile(name, std::string(100000 + i * 50000, char('a' + i)));
    chains[i].remote = name;
    chains[i].local = local_.Path(name);
    chains[i].sftp = Session();
    chains[i].freeInDone = i == 0;  // a session may be freed in its own done callback
    if (chains[i].freeInDone) Forget(chains[i].sftp);
    // The descriptor is available before the connect starts, so it can be polled from the first
    // step on.
    const int fd = bvk_sftp_fd(chains[i].sftp);
    ASSERT_GE(fd, 0);
    fds.push_back(pollfd{fd, POLLIN, 0});
    ASSERT_EQ(0, bvk_sftp_start_connect(chains[i].sftp, ChainDone, &chains[i]));
    EXPECT_EQ(1, bvk_sftp_busy(chains[i].sftp));
    // A second start is refused while the first is running and must not disturb it: the chain
    // still has to finish with result 0.
    EXPECT_EQ(BVK_SFTP_EBUSY, bvk_sftp_start_connect(chains[i].sftp, ChainDone, &chains[i]));
  }
  auto finished = [&] {
    for (const Chain& c : chains) {
      if (c.step != 2) return false;
    }
    return true;
  };
  // The limit on rounds ends the test if the descriptors keep reporting events without the chains
  // getting any further.
  for (int rounds = 0; !finished() && rounds < 100000; ++rounds) {
    ASSERT_GT(poll(fds.data(), fds.size(), 20000), 0) << "no descriptor became readable";
    for (size_t i = 0; i < fds.size(); ++i) {
      // A finished chain is passed over because its session may already have been freed in its
      // done callback.
      if ((fds[i].revents & POLLIN) && chains[i].step != 2) bvk_sftp_process(chains[i].sftp);
    }
  }
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, chains[i].result);
    EXPECT_EQ(sshd_->ReadRootFile(chains[i].remote), ReadLocal(chains[i].local));
  }
  // With nothing left to do the descriptors stay quiet.
  fds.erase(fds.begin());  // closed with its session
  // A result of 0 means that 50 ms passed without an event; a descriptor left readable would keep
  // a caller's loop spinning.
  EXPECT_EQ(0, poll(fds.data(), fds.size(), 50));
}

}  // namespace
