// The requests beyond the SFTP v3 core that servers announce in their VERSION (OpenSSH's
// posix-rename, statvfs, fstatvfs, hardlink, fsync, lsetstat, expand-path, copy-data,
// home-directory, users-groups-by-id; the filexfer extension drafts' check-file) and the core's
// SYMLINK and READLINK, which the component did not use before.
//
// Everything here works on bytes and plain values: which extensions a VERSION names, which
// request an operation sends next, and what each reply means. An ExtensionOperation is the
// whole exchange of one method: it hands out its requests one at a time and takes each answer,
// so the client only sends what it is given and routes the answers back. Operations that need
// handles open them first and close every handle they opened on every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "sftp/sftp_attributes.h"

namespace bvk {

// Extension names, as they go in VERSION and EXTENDED.
inline constexpr std::string_view kPosixRenameExtension = "posix-rename@openssh.com";
inline constexpr std::string_view kStatVfsExtension = "statvfs@openssh.com";
inline constexpr std::string_view kFstatVfsExtension = "fstatvfs@openssh.com";
inline constexpr std::string_view kHardlinkExtension = "hardlink@openssh.com";
inline constexpr std::string_view kFsyncExtension = "fsync@openssh.com";
inline constexpr std::string_view kLsetstatExtension = "lsetstat@openssh.com";
inline constexpr std::string_view kExpandPathExtension = "expand-path@openssh.com";
inline constexpr std::string_view kCopyDataExtension = "copy-data";
inline constexpr std::string_view kHomeDirectoryExtension = "home-directory";
inline constexpr std::string_view kUsersGroupsExtension = "users-groups-by-id@openssh.com";
inline constexpr std::string_view kCheckFileNameExtension = "check-file-name";
inline constexpr std::string_view kCheckFileHandleExtension = "check-file-handle";
// The drafts' earlier name of check-file-handle (paramiko serves it under this name).
inline constexpr std::string_view kCheckFileExtension = "check-file";

// The core requests SFTP v3 has beside the ones the client always used
// (draft-ietf-secsh-filexfer-02 §3).
inline constexpr uint8_t SSH_FXP_READLINK = 19;
inline constexpr uint8_t SSH_FXP_SYMLINK = 20;

// "The server does not offer NAME.": the text of a method that needs an extension the server
// did not announce.
std::string ExtensionNotOfferedText(std::string_view name);

// One name=data pair of the server's VERSION.
struct ServerExtension {
  std::string name;
  std::string data;
};

// The pairs the VERSION body (after its type byte) names, in its order; a pair cut short ends
// the list.
std::vector<ServerExtension> VersionExtensions(std::string_view versionBody);

// "name=data;name=data": a name or data that is not printable ASCII or holds ';' (a name also
// '=') is written as hexadecimal after "0x", so the text can always be split again.
std::string ExtensionListText(const std::vector<ServerExtension>& extensions);

// Where two implementations of the protocol disagree, the server's software decides; it is read
// from its SSH identification line ("SSH-2.0-OpenSSH_9.2p1 Debian-2").
enum class ServerSoftware { kOther, kOpenSsh, kProFtpd, kParamiko };
ServerSoftware SoftwareOf(std::string_view identification);

// What the client knows of the server when an operation starts.
struct ServerProfile {
  std::vector<ServerExtension> extensions;
  ServerSoftware software = ServerSoftware::kOther;

  // True when the VERSION names `name` with data `version` (any data when `version` is empty).
  bool Offers(std::string_view name, std::string_view version = {}) const;
  // The check-file request to send: check-file-name (byHandle false), or check-file-handle or
  // check-file on a handle of the file (byHandle true); empty when the server has none. ProFTPD's
  // mod_sftp serves the first two at version 3 without announcing them (it lists them only in
  // its version 5 and 6 capability blocks).
  std::string_view CheckFileChoice(bool& byHandle) const;
  // home-directory as announced. ProFTPD 1.3.8 announces it but answers with a NAME reply's
  // fields alone (no type, id or count), which no client can read: it counts as not offered.
  bool OffersHomeDirectory() const;
  // OpenSSH sends SYMLINK's two paths in the reverse of the draft's order (its PROTOCOL file,
  // §4.1); ProFTPD and paramiko read them that way too, other servers in the draft's order.
  bool SymlinkTargetFirst() const;
};

// The fields of a statvfs@openssh.com / fstatvfs@openssh.com answer (statvfs(3), 64 bits each).
struct FileSystemStats {
  uint64_t blockSize = 0;
  uint64_t fragmentSize = 0;
  uint64_t blocks = 0;
  uint64_t freeBlocks = 0;
  uint64_t availableBlocks = 0;
  uint64_t files = 0;
  uint64_t freeFiles = 0;
  uint64_t availableFiles = 0;
  uint64_t fileSystemId = 0;
  uint64_t flags = 0;  // bit 0 read-only, bit 1 no set-uid
  uint64_t nameMax = 0;
};
// The EXTENDED_REPLY body after its id; false unless exactly the eleven fields are there.
bool DecodeFileSystemStats(ByteBuffer& body, FileSystemStats& out);
// "bsize=4096 frsize=4096 blocks=... bfree=... bavail=... files=... ffree=... favail=... fsid=...
// flag=... namemax=255".
std::string FileSystemStatsText(const FileSystemStats& stats);
// Reads the text back; false for a text that is not one.
bool ParseFileSystemStatsText(std::string_view text, FileSystemStats& out);

// check-file hash algorithms, in the order the client prefers them.
inline constexpr std::string_view kHashAlgorithms[] = {"sha256", "sha512", "sha384",
                                                       "sha224", "sha1",   "md5"};
// The digest length of a check-file algorithm; 0 for a name that is none.
uint32_t HashLength(std::string_view algorithm);
// A comma-separated list of algorithm names, each known; empty when any is not.
std::vector<std::string> HashAlgorithmList(std::string_view names);

struct RemoteHashResult {
  std::string algorithm;
  std::string digests;  // one digest per block, back to back
};
// "alg:hex" for one digest, "alg:hex,hex,..." for block hashes.
std::string RemoteHashText(const RemoteHashResult& result);

// A check-file request: whole file from `offset` (length 0: to the end), one hash unless
// blockSize is set (at least 256 bytes per block, draft-ietf-secsh-filexfer-extensions-00 §3).
struct HashRange {
  std::vector<std::string> algorithms;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t blockSize = 0;
};
inline constexpr uint32_t kLeastHashBlock = 256;

// The most ids one users-groups-by-id request asks for (a listing's distinct owners).
inline constexpr uint32_t kMaxOwnerIds = 4096;

// One method's exchange with the server.
class ExtensionOperation {
 public:
  // The next packet: its type and the fields after the request id.
  struct Request {
    uint8_t type = 0;
    std::string fields;
  };
  enum class Progress {
    kNext,      // a further request follows (NextRequest)
    kFinished,  // Failure() tells how it ended
  };
  enum class Failure {
    kNone,
    kStatus,     // the server refused; FailureStatus() has its code
    kMalformed,  // a reply that is not what the request asks for: short, long or of a wrong type
  };

  ExtensionOperation() = default;

  // The request to send now; nullopt once the operation has finished.
  std::optional<Request> NextRequest();
  // The answer to the request just sent: its type, and its body after the request id. `status`
  // is the code of a STATUS reply (the body then unused).
  Progress TakeReply(uint8_t type, ByteBuffer& body, uint32_t status = 0);

  Failure failure() const { return failure_; }
  uint32_t FailureStatus() const { return failureStatus_; }
  // The text result the method leaves in ListItem (empty for one without).
  const std::string& ResultText() const { return resultText_; }
  const RemoteHashResult& Hash() const { return hash_; }
  const FileSystemStats& Stats() const { return stats_; }
  // The operation answers with a text (a path, names, a hash, file system figures).
  bool HasTextResult() const { return answer_ != Answer::kStatus; }

  // --- The operations ------------------------------------------------------------------
  // Each takes its paths as they go on the wire.
  static ExtensionOperation Symlink(std::string_view linkPath, std::string_view targetPath,
                                    bool targetFirst);
  static ExtensionOperation ReadLink(std::string_view path);
  static ExtensionOperation PosixRename(std::string_view oldPath, std::string_view newPath);
  static ExtensionOperation Hardlink(std::string_view linkPath, std::string_view targetPath);
  static ExtensionOperation StatVfs(std::string_view path);
  static ExtensionOperation FstatVfs(std::string_view handle);
  static ExtensionOperation Fsync(std::string_view handle);
  static ExtensionOperation Lsetstat(std::string_view path, const SftpAttributes& attributes);
  static ExtensionOperation ExpandPath(std::string_view path);
  // "~" or "~user" and what follows: home-directory, the rest of the path joined to it.
  static ExtensionOperation HomeDirectory(std::string_view user, std::string_view rest);
  static ExtensionOperation UsersGroups(const std::vector<uint32_t>& uids,
                                        const std::vector<uint32_t>& gids);
  // Opens both files, copies the range (length 0: to the source's end) and closes them.
  static ExtensionOperation CopyData(std::string_view sourcePath, std::string_view targetPath,
                                     uint64_t sourceOffset, uint64_t length, uint64_t targetOffset);
  // check-file-name, or `name` (check-file-handle, check-file) on a handle it opens and
  // closes; or the request CheckFileChoice names.
  static ExtensionOperation CheckFileName(std::string_view path, const HashRange& range);
  static ExtensionOperation CheckFileOpened(std::string_view path, const HashRange& range,
                                            std::string_view name);
  static ExtensionOperation CheckFile(const ServerProfile& profile, std::string_view path,
                                      const HashRange& range);

 private:
  // What the main request's answer must be.
  enum class Answer { kStatus, kName, kExtendedReply };
  struct Step {
    enum Kind { kOpen, kMain, kClose } kind = kMain;
    size_t slot = 0;      // kOpen, kClose: the handle slot
    std::string path;     // kOpen
    uint32_t pflags = 0;  // kOpen
  };

  static ExtensionOperation Main(uint8_t type, std::string fields, Answer answer);
  static ExtensionOperation Extended(std::string_view name, std::string_view fields, Answer answer);
  std::optional<Request> BuildMain() const;
  bool TakeMainReply(uint8_t type, ByteBuffer& body, uint32_t status);
  bool TakeExtendedReply(ByteBuffer& body);
  void Fail(Failure failure, uint32_t status = 0);

  std::vector<Step> steps_;
  size_t next_ = 0;  // the step whose request goes next
  std::vector<std::string> handles_;
  std::vector<bool> opened_;
  uint8_t mainType_ = 0;
  std::string mainFields_;  // for handle operations, the fields after the handles
  Answer answer_ = Answer::kStatus;
  // What the main step's EXTENDED_REPLY carries; decoded by TakeExtendedReply.
  enum class ReplyKind { kNone, kStats, kHash, kOwners } replyKind_ = ReplyKind::kNone;
  enum class HandleUse { kNone, kCopy, kOne } handleUse_ = HandleUse::kNone;
  std::string mainName_;  // the extension of a handle operation
  std::string homeRest_;  // HomeDirectory: joined to the answer
  std::string copyTail_;  // CopyData: write-to-offset, after the target handle
  std::vector<std::string> hashAlgorithms_;
  uint32_t hashBlocks_ = 0;  // digests a block hash may carry at most (0: any)
  std::vector<uint32_t> uidList_;
  std::vector<uint32_t> gidList_;
  Failure failure_ = Failure::kNone;
  uint32_t failureStatus_ = 0;
  bool mainDone_ = false;
  std::string resultText_;
  RemoteHashResult hash_;
  FileSystemStats stats_;
};

// The path a `~` form names once the server gave the home folder: `rest` ("", "/x") joined.
std::string JoinHome(std::string_view home, std::string_view rest);
// Splits "~user/rest" into user and rest; false for a path that does not start with "~".
bool SplitTildePath(std::string_view path, std::string& user, std::string& rest);

// "u1000=alice,u0=root,g100=users": the names a users-groups-by-id answer gave, empty ones left
// out (the server knows no name for that id).
std::string OwnerNamesText(const std::vector<uint32_t>& uids, const std::vector<std::string>& users,
                           const std::vector<uint32_t>& gids,
                           const std::vector<std::string>& groups);

}  // namespace bvk
