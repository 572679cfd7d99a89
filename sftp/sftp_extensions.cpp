/*
 * Builds the request bodies for SFTP symlink, readlink and extension requests, and turns the
 * replies into text results. The factory functions fill in an ExtensionOperation as a list of
 * steps: a lone main request, or opens, a main request and closes when the extension works on
 * handles. The caller sends what NextRequest returns, passes the answer to TakeReply, and repeats
 * while that says kNext. Both share next_, the handle slots and the first recorded failure, which
 * together decide which steps are skipped. Free functions before them read the server's VERSION
 * extensions and identification, which settle the extension name and argument order to use.
 */
#include "sftp/sftp_extensions.h"

#include <charconv>
#include <utility>

#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reader.h"

namespace bvk {

using namespace sftp;

namespace {

// The fields of a request, written as the wire has them.
class Fields {
 public:
  // Writes a 32-bit byte count and then the bytes, so "abc" becomes 00 00 00 03 61 62 63. The
  // bytes may hold zeros or already encoded fields, as nothing here looks for a terminator.
  Fields& String(std::string_view bytes) {
    Uint32(static_cast<uint32_t>(bytes.size()));
    text_.append(bytes);
    return *this;
  }
  Fields& Uint32(uint32_t value) {
    // Shifts of 24, 16, 8 and 0 put the most significant byte first, which is the order SFTP uses
    // whatever the host's own byte order.
    for (int shift = 24; shift >= 0; shift -= 8) text_.push_back(static_cast<char>(value >> shift));
    return *this;
  }
  Fields& Uint64(uint64_t value) {
    Uint32(static_cast<uint32_t>(value >> 32));
    return Uint32(static_cast<uint32_t>(value));
  }
  // Appends without a length prefix, for bytes that are already encoded fields. Using String here
  // instead would wrap them in one extra string and shift what the server reads.
  Fields& Raw(std::string_view bytes) {
    text_.append(bytes);
    return *this;
  }
  // Moves the bytes out, so a builder is finished once this has been called.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Tells whether data can stand unescaped in the extension list. Bytes of 0x80 and up are refused
// whether char is signed or not: as negative values they fall below 0x20, as positive ones they
// exceed 0x7E. The semicolon is refused because it separates the entries.
bool PlainText(std::string_view data) {
  for (char c : data) {
    if (c < 0x20 || c > 0x7E || c == ';') return false;
  }
  return true;
}

std::string Attributes(const SftpAttributes& attributes) {
  ByteBuffer encoded;
  EncodeAttributes(encoded, attributes);
  return std::string(encoded.View());
}

// The names in a STATVFS text, in field order.
constexpr std::string_view kStatsNames[] = {"bsize", "frsize", "blocks", "bfree", "bavail", "files",
                                            "ffree", "favail", "fsid",   "flag",  "namemax"};

// Maps an index to a field, in the same order as kStatsNames. Decoding, formatting and parsing all
// go through this table, so its order is also the order of the numbers in the reply; a field moved
// here must move in kStatsNames too. The index must be below 11, as it is not checked.
uint64_t* StatsField(FileSystemStats& stats, size_t index) {
  uint64_t* fields[] = {&stats.blockSize,  &stats.fragmentSize,    &stats.blocks,
                        &stats.freeBlocks, &stats.availableBlocks, &stats.files,
                        &stats.freeFiles,  &stats.availableFiles,  &stats.fileSystemId,
                        &stats.flags,      &stats.nameMax};
  return fields[index];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the server offers
// ---------------------------------------------------------------------------------------------

std::string ExtensionNotOfferedText(std::string_view name) {
  return "The server does not offer " + std::string(name) + ".";
}

// Reads name and data pairs until the body is used up. A pair cut short ends the list without
// being added, while the complete pairs before it are kept.
std::vector<ServerExtension> VersionExtensions(std::string_view versionBody) {
  ByteBuffer body;
  body.Append(versionBody);
  SftpReader reader(body);
  reader.Uint32();  // the protocol version
  std::vector<ServerExtension> out;
  while (reader.Whole() && reader.Remaining() > 0) {
    std::string name = reader.String();
    std::string data = reader.String();
    if (!reader.Whole()) break;
    out.push_back({std::move(name), std::move(data)});
  }
  return out;
}

std::string ExtensionListText(const std::vector<ServerExtension>& extensions) {
  std::string out;
  for (const ServerExtension& extension : extensions) {
    if (!out.empty()) out += ';';
    // A name containing '=' is written in hex as well, so that the first '=' of an entry is the
    // one that ends the name: "a=b" becomes 0x613d62. Data may contain '=' since it comes after
    // that point.
    bool plainName = PlainText(extension.name) && extension.name.find('=') == std::string::npos;
    out += plainName ? extension.name : "0x" + Hex(extension.name);
    out += '=';
    out += PlainText(extension.data) ? extension.data : "0x" + Hex(extension.data);
  }
  return out;
}

// The search for the dash starts at index 4 to step over the one in "SSH-". For
// "SSH-2.0-OpenSSH_9.2" it finds index 7, leaving "OpenSSH_9.2". Without a second dash the
// software part is empty and the result is kOther.
ServerSoftware SoftwareOf(std::string_view identification) {
  // "SSH-protoversion-softwareversion SP comments" (RFC 4253 §4.2).
  size_t dash = identification.find('-', 4);
  std::string_view software =
      dash == std::string_view::npos ? std::string_view{} : identification.substr(dash + 1);
  // Forks and packagers put their own words around the name ("SSH-2.0-X_OpenSSH_9.2").
  if (software.find("OpenSSH") != std::string_view::npos) return ServerSoftware::kOpenSsh;
  if (software.starts_with("mod_sftp")) return ServerSoftware::kProFtpd;
  if (software.find("paramiko") != std::string_view::npos) return ServerSoftware::kParamiko;
  return ServerSoftware::kOther;
}

// An empty version accepts whatever data the server sent with the name; otherwise the data must be
// equal to it as text, so "1" does not match "1.0".
bool ServerProfile::Offers(std::string_view name, std::string_view version) const {
  for (const ServerExtension& extension : extensions) {
    if (extension.name == name && (version.empty() || extension.data == version)) return true;
  }
  return false;
}

// Picks the check-file variant to send, preferring the one that takes a path because it needs no
// open and close around it. ProFTPD gets that one even when it does not announce it. An empty
// result means that no variant is available, and byHandle has no meaning then.
std::string_view ServerProfile::CheckFileChoice(bool& byHandle) const {
  bool proftpd = software == ServerSoftware::kProFtpd;
  byHandle = false;
  if (Offers(kCheckFileNameExtension) || proftpd) return kCheckFileNameExtension;
  byHandle = true;
  if (Offers(kCheckFileHandleExtension)) return kCheckFileHandleExtension;
  if (Offers(kCheckFileExtension)) return kCheckFileExtension;
  return {};
}

bool ServerProfile::OffersHomeDirectory() const {
  return Offers(kHomeDirectoryExtension, "1") && software != ServerSoftware::kProFtpd;
}

// True for the three recognised servers, which are sent the target before the link. Symlink takes
// this as its targetFirst argument; other servers get the order of the draft.
bool ServerProfile::SymlinkTargetFirst() const { return software != ServerSoftware::kOther; }

// ---------------------------------------------------------------------------------------------
// Reply bodies and texts
// ---------------------------------------------------------------------------------------------

bool DecodeFileSystemStats(ByteBuffer& body, FileSystemStats& out) {
  SftpReader reader(body);
  FileSystemStats stats;
  for (size_t i = 0; i < std::size(kStatsNames); ++i) *StatsField(stats, i) = reader.Uint64();
  // One check after the loop covers all eleven reads. The body must be exactly 11 * 8 = 88 bytes;
  // a shorter or longer one fails, and out is then left untouched.
  if (!reader.Whole() || reader.Remaining() != 0) return false;
  out = stats;
  return true;
}

std::string FileSystemStatsText(const FileSystemStats& stats) {
  std::string out;
  // StatsField hands out pointers for writing, so it needs an object that is not const.
  FileSystemStats copy = stats;
  for (size_t i = 0; i < std::size(kStatsNames); ++i) {
    if (!out.empty()) out += ' ';
    out += kStatsNames[i];
    out += '=';
    out += std::to_string(*StatsField(copy, i));
  }
  return out;
}

// Reads back what FileSystemStatsText writes. The names must come in the same order with none left
// out, and out is assigned only after all of them have parsed.
bool ParseFileSystemStatsText(std::string_view text, FileSystemStats& out) {
  FileSystemStats stats;
  for (size_t i = 0; i < std::size(kStatsNames); ++i) {
    size_t end = text.find(' ');
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != kStatsNames[i]) {
      return false;
    }
    std::string_view digits = pair.substr(equals + 1);
    auto [rest, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), *StatsField(stats, i));
    // The rest check refuses trailing characters, as in "12x", which from_chars would otherwise
    // accept as 12. A number too large for 64 bits comes back as an error, and a minus sign is not
    // accepted for an unsigned field.
    if (error != std::errc{} || rest != digits.data() + digits.size() || digits.empty()) {
      return false;
    }
  }
  if (!text.empty()) return false;
  out = stats;
  return true;
}

// Digest size in bytes. Zero stands for an unknown name, and callers use it as the test for
// whether an algorithm is known, so an entry of length zero must not be added.
uint32_t HashLength(std::string_view algorithm) {
  constexpr std::pair<std::string_view, uint32_t> kLengths[] = {
      {"md5", 16}, {"sha1", 20}, {"sha224", 28}, {"sha256", 32}, {"sha384", 48}, {"sha512", 64}};
  for (auto [name, length] : kLengths) {
    if (name == algorithm) return length;
  }
  return 0;
}

std::vector<std::string> HashAlgorithmList(std::string_view names) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    // One unknown or empty name discards the whole list, because the text is then taken not to be
    // a list of algorithms at all. "md5,sha1" gives two names, while "1", "md5," and an empty text
    // give none.
    if (HashLength(name) == 0) return {};
    out.emplace_back(name);
    if (comma == std::string_view::npos) return out;
    names.remove_prefix(comma + 1);
  }
}

std::string RemoteHashText(const RemoteHashResult& result) {
  std::string out = result.algorithm + ':';
  uint32_t length = HashLength(result.algorithm);
  // Besides having no digest boundaries to split at, an unknown algorithm would make the loop
  // below advance by zero and not end.
  if (length == 0) return out + Hex(result.digests);
  // Each digest becomes one hex group: 32 bytes under md5 are written as two groups of 32 digits
  // with a comma between them.
  for (size_t at = 0; at < result.digests.size(); at += length) {
    if (at != 0) out += ',';
    out += Hex(std::string_view(result.digests).substr(at, length));
  }
  return out;
}

// Expects rest to be empty or to begin with '/', as SplitTildePath produces it. One trailing slash
// of home is dropped first, so "/" and "/docs" give "/docs" and not "//docs". With an empty rest,
// home is returned as it is, slash included.
std::string JoinHome(std::string_view home, std::string_view rest) {
  std::string out(home);
  if (rest.empty()) return out;
  if (!out.empty() && out.back() == '/') out.pop_back();
  out += rest;
  return out;
}

bool SplitTildePath(std::string_view path, std::string& user, std::string& rest) {
  if (!path.starts_with('~')) return false;
  size_t slash = path.find('/');
  // The slash is left in rest and out of user. In "~web/docs" it is at index 4, so user takes the
  // 3 characters from index 1 and rest is "/docs". A lone "~" gives two empty strings and still
  // returns true.
  user = std::string(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1));
  rest = slash == std::string_view::npos ? std::string{} : std::string(path.substr(slash));
  return true;
}

// Gives text such as "u0=root,g0=wheel", pairing ids with names by position. An id whose name is
// empty is left out, and surplus entries in the longer of two paired lists are ignored.
std::string OwnerNamesText(const std::vector<uint32_t>& uids, const std::vector<std::string>& users,
                           const std::vector<uint32_t>& gids,
                           const std::vector<std::string>& groups) {
  std::string out;
  auto add = [&out](char kind, uint32_t id, const std::string& name) {
    if (name.empty()) return;
    if (!out.empty()) out += ',';
    out += kind;
    out += std::to_string(id);
    out += '=';
    out += name;
  };
  for (size_t i = 0; i < uids.size() && i < users.size(); ++i) add('u', uids[i], users[i]);
  for (size_t i = 0; i < gids.size() && i < groups.size(); ++i) add('g', gids[i], groups[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The operations
// ---------------------------------------------------------------------------------------------

ExtensionOperation ExtensionOperation::Main(uint8_t type, std::string fields, Answer answer) {
  ExtensionOperation operation;
  operation.steps_.push_back({});
  operation.mainType_ = type;
  operation.mainFields_ = std::move(fields);
  operation.answer_ = answer;
  return operation;
}

ExtensionOperation ExtensionOperation::Extended(std::string_view name, std::string_view fields,
                                                Answer answer) {
  // The extension name is a string of its own, while the fields go in raw since the caller has
  // already encoded them.
  return Main(SSH_FXP_EXTENDED, Fields().String(name).Raw(fields).Take(), answer);
}

ExtensionOperation ExtensionOperation::Symlink(std::string_view linkPath,
                                               std::string_view targetPath, bool targetFirst) {
  Fields fields;
  if (targetFirst) {
    fields.String(targetPath).String(linkPath);
  } else {
    fields.String(linkPath).String(targetPath);  // draft-ietf-secsh-filexfer-02 §6.10
  }
  return Main(SSH_FXP_SYMLINK, fields.Take(), Answer::kStatus);
}

ExtensionOperation ExtensionOperation::ReadLink(std::string_view path) {
  return Main(SSH_FXP_READLINK, Fields().String(path).Take(), Answer::kName);
}

ExtensionOperation ExtensionOperation::PosixRename(std::string_view oldPath,
                                                   std::string_view newPath) {
  return Extended(kPosixRenameExtension, Fields().String(oldPath).String(newPath).Take(),
                  Answer::kStatus);
}

ExtensionOperation ExtensionOperation::Hardlink(std::string_view linkPath,
                                                std::string_view targetPath) {
  // OpenSSH's PROTOCOL §4.7: the existing path first, then the new link.
  return Extended(kHardlinkExtension, Fields().String(targetPath).String(linkPath).Take(),
                  Answer::kStatus);
}

ExtensionOperation ExtensionOperation::StatVfs(std::string_view path) {
  ExtensionOperation operation =
      Extended(kStatVfsExtension, Fields().String(path).Take(), Answer::kExtendedReply);
  // The reply carries no mark of its kind, so it has to be recorded here for TakeExtendedReply to
  // know how to read it.
  operation.replyKind_ = ReplyKind::kStats;
  return operation;
}

ExtensionOperation ExtensionOperation::FstatVfs(std::string_view handle) {
  ExtensionOperation operation =
      Extended(kFstatVfsExtension, Fields().String(handle).Take(), Answer::kExtendedReply);
  operation.replyKind_ = ReplyKind::kStats;
  return operation;
}

ExtensionOperation ExtensionOperation::Fsync(std::string_view handle) {
  return Extended(kFsyncExtension, Fields().String(handle).Take(), Answer::kStatus);
}

ExtensionOperation ExtensionOperation::Lsetstat(std::string_view path,
                                                const SftpAttributes& attributes) {
  return Extended(kLsetstatExtension, Fields().String(path).Raw(Attributes(attributes)).Take(),
                  Answer::kStatus);
}

ExtensionOperation ExtensionOperation::ExpandPath(std::string_view path) {
  return Extended(kExpandPathExtension, Fields().String(path).Take(), Answer::kName);
}

ExtensionOperation ExtensionOperation::HomeDirectory(std::string_view user, std::string_view rest) {
  ExtensionOperation operation =
      Extended(kHomeDirectoryExtension, Fields().String(user).Take(), Answer::kName);
  // The server is asked only for the user's home. The rest of the path stays here and is joined to
  // the answer when the NAME reply arrives.
  operation.homeRest_ = std::string(rest);
  return operation;
}

ExtensionOperation ExtensionOperation::UsersGroups(const std::vector<uint32_t>& uids,
                                                   const std::vector<uint32_t>& gids) {
  Fields uidBytes;
  // The ids are packed without separate lengths, and the whole run is then sent as one string: ids
  // 0 and 1000 make a string of 8 bytes.
  for (uint32_t uid : uids) uidBytes.Uint32(uid);
  Fields gidBytes;
  for (uint32_t gid : gids) gidBytes.Uint32(gid);
  ExtensionOperation operation = Extended(
      kUsersGroupsExtension, Fields().String(uidBytes.Take()).String(gidBytes.Take()).Take(),
      Answer::kExtendedReply);
  operation.replyKind_ = ReplyKind::kOwners;
  // The reply holds names without ids, so both lists are kept in the order they were sent, to
  // match the names up by position and to know how many to expect.
  operation.uidList_ = uids;
  operation.gidList_ = gids;
  return operation;
}

ExtensionOperation ExtensionOperation::CopyData(std::string_view sourcePath,
                                                std::string_view targetPath, uint64_t sourceOffset,
                                                uint64_t length, uint64_t targetOffset) {
  ExtensionOperation operation;
  // Writing at an offset keeps what the target holds before it; a copy from the start
  // replaces the target, as cp does.
  uint32_t targetFlags = SSH_FXF_WRITE | SSH_FXF_CREAT | (targetOffset == 0 ? SSH_FXF_TRUNC : 0);
  // Slot 0 is the source and slot 1 the target, both here and in BuildMain. Closes come last and
  // are still reached after a failure, so a handle that was opened is given back.
  operation.steps_ = {{Step::kOpen, 0, std::string(sourcePath), SSH_FXF_READ},
                      {Step::kOpen, 1, std::string(targetPath), targetFlags},
                      {Step::kMain, 0, {}, 0},
                      {Step::kClose, 0, {}, 0},
                      {Step::kClose, 1, {}, 0}};
  operation.handles_.resize(2);
  operation.opened_.assign(2, false);
  operation.mainType_ = SSH_FXP_EXTENDED;
  // The name is kept apart from the fields because the source handle, unknown until its open is
  // answered, goes between them. The target handle likewise goes between mainFields_ and
  // copyTail_.
  operation.mainName_ = std::string(kCopyDataExtension);
  // read-from-offset, read-data-length; then the target handle and write-to-offset.
  operation.mainFields_ = Fields().Uint64(sourceOffset).Uint64(length).Take();
  operation.copyTail_ = Fields().Uint64(targetOffset).Take();
  operation.handleUse_ = HandleUse::kCopy;
  operation.answer_ = Answer::kStatus;
  return operation;
}

namespace {
std::string HashFields(const HashRange& range) {
  return Fields()
      .String(Joined(range.algorithms))
      .Uint64(range.offset)
      .Uint64(range.length)
      .Uint32(range.blockSize)
      .Take();
}
}  // namespace

ExtensionOperation ExtensionOperation::CheckFileName(std::string_view path,
                                                     const HashRange& range) {
  ExtensionOperation operation =
      Extended(kCheckFileNameExtension, Fields().String(path).Raw(HashFields(range)).Take(),
               Answer::kExtendedReply);
  operation.replyKind_ = ReplyKind::kHash;
  operation.hashAlgorithms_ = range.algorithms;
  // Block size 0 asks for one digest over the whole range, so the reply is limited to one. For
  // other block sizes 0 is stored, which TakeExtendedReply treats as no limit.
  operation.hashBlocks_ = range.blockSize == 0 ? 1 : 0;
  return operation;
}

ExtensionOperation ExtensionOperation::CheckFile(const ServerProfile& profile,
                                                 std::string_view path, const HashRange& range) {
  bool byHandle = false;
  std::string_view name = profile.CheckFileChoice(byHandle);
  // A server that lists its algorithms in the VERSION data (check-file=md5,sha1) is asked for
  // those alone.
  HashRange asked = range;
  for (const ServerExtension& extension : profile.extensions) {
    if (extension.name != name || extension.data.empty()) continue;
    std::vector<std::string> served = HashAlgorithmList(extension.data);
    std::vector<std::string> both;
    // The outer loop runs over the wanted names, which keeps the caller's order of preference.
    // Wanting sha256,sha1,md5 from a server listing md5,sha1 leaves sha1,md5.
    for (const std::string& wanted : range.algorithms) {
      for (const std::string& offered : served) {
        if (offered == wanted) both.push_back(wanted);
      }
    }
    // With nothing in common, or data that is not an algorithm list, the caller's own list is sent
    // unchanged and the server's answer decides.
    if (!both.empty()) asked.algorithms = both;
  }
  return byHandle ? CheckFileOpened(path, asked, name) : CheckFileName(path, asked);
}

ExtensionOperation ExtensionOperation::CheckFileOpened(std::string_view path,
                                                       const HashRange& range,
                                                       std::string_view name) {
  // CheckFileName is used for its reply settings: the kind, the accepted algorithms and the digest
  // limit. Its body, with the empty path, is replaced below by fields that start after the handle,
  // since BuildMain puts in the name and the handle itself.
  ExtensionOperation operation = CheckFileName({}, range);
  operation.steps_ = {{Step::kOpen, 0, std::string(path), SSH_FXF_READ},
                      {Step::kMain, 0, {}, 0},
                      {Step::kClose, 0, {}, 0}};
  operation.handles_.resize(1);
  operation.opened_.assign(1, false);
  operation.mainName_ = std::string(name);
  operation.mainFields_ = HashFields(range);
  operation.handleUse_ = HandleUse::kOne;
  return operation;
}

// ---------------------------------------------------------------------------------------------
// Running one
// ---------------------------------------------------------------------------------------------

void ExtensionOperation::Fail(Failure failure, uint32_t status) {
  if (failure_ != Failure::kNone) return;  // the first failure is the one reported
  failure_ = failure;
  failureStatus_ = status;
}

// Assembles the main request from the stored pieces. The handles are read at this point, so the
// cases that use them rely on the open steps having been answered with handles; NextRequest
// ensures it by not coming here after a failure.
std::optional<ExtensionOperation::Request> ExtensionOperation::BuildMain() const {
  switch (handleUse_) {
    case HandleUse::kNone:
      return Request{mainType_, mainFields_};
    case HandleUse::kOne:
      return Request{mainType_,
                     Fields().String(mainName_).String(handles_[0]).Raw(mainFields_).Take()};
    case HandleUse::kCopy:
      return Request{mainType_, Fields()
                                    .String(mainName_)
                                    .String(handles_[0])
                                    .Raw(mainFields_)
                                    .String(handles_[1])
                                    .Raw(copyTail_)
                                    .Take()};
  }
  return std::nullopt;
}

// Returns the request of the current step without moving past it, so calling again before
// TakeReply yields the same request. Only skipped steps advance next_. After a failure the opens
// and the main request are skipped, but closes still run for slots holding a handle: if the second
// open of a copy fails, the close of slot 0 is the one request left.
std::optional<ExtensionOperation::Request> ExtensionOperation::NextRequest() {
  for (; next_ < steps_.size(); ++next_) {
    const Step& step = steps_[next_];
    switch (step.kind) {
      case Step::kOpen:
        // This continue belongs to the for loop around the switch, so it moves on to the next
        // step.
        if (failure_ != Failure::kNone) continue;
        // The final zero is the attribute flags word, meaning that no attributes follow.
        return Request{SSH_FXP_OPEN,
                       Fields().String(step.path).Uint32(step.pflags).Uint32(0).Take()};
      case Step::kMain:
        if (failure_ != Failure::kNone) continue;
        return BuildMain();
      case Step::kClose:
        if (!opened_[step.slot]) continue;
        return Request{SSH_FXP_CLOSE, Fields().String(handles_[step.slot]).Take()};
    }
  }
  return std::nullopt;
}

// Applies one reply to the step whose request was last returned by NextRequest, so the two calls
// must alternate. A reply that arrives after the last step is ignored.
ExtensionOperation::Progress ExtensionOperation::TakeReply(uint8_t type, ByteBuffer& body,
                                                           uint32_t status) {
  if (next_ >= steps_.size()) return Progress::kFinished;
  const Step& step = steps_[next_];
  switch (step.kind) {
    case Step::kOpen:
      if (type == SSH_FXP_STATUS) {
        // An open has to be answered with a handle, so even a status of success counts as
        // malformed here.
        Fail(status == SSH_FX_OK ? Failure::kMalformed : Failure::kStatus, status);
      } else if (type == SSH_FXP_HANDLE) {
        SftpReader reader(body);
        std::string_view handle = reader.StringView();
        if (!reader.Whole() || handle.size() > kMaxHandleLength) {
          Fail(Failure::kMalformed);
        } else {
          // Copied because the handle is needed for later requests, after this reply has been
          // dealt with. The slot is marked open only now, so an open that failed or was malformed
          // leads to no close.
          handles_[step.slot] = std::string(handle);
          opened_[step.slot] = true;
        }
      } else {
        Fail(Failure::kMalformed);
      }
      break;
    case Step::kMain:
      if (!TakeMainReply(type, body, status)) Fail(Failure::kMalformed);
      // Set for a failed reply too: it records that the main request was answered, not that it
      // succeeded.
      mainDone_ = true;
      break;
    case Step::kClose:
      // Cleared before the answer is judged, so a refused close is not sent a second time. The
      // refusal itself becomes the operation's failure unless an earlier one is already recorded.
      opened_[step.slot] = false;
      if (type != SSH_FXP_STATUS) {
        Fail(Failure::kMalformed);
      } else if (status != SSH_FX_OK) {
        Fail(Failure::kStatus, status);
      }
      break;
  }
  ++next_;
  // Without a request to follow the operation has ended.
  size_t keep = next_;
  bool more = NextRequest().has_value();
  next_ = keep;
  return more ? Progress::kNext : Progress::kFinished;
}

// Returns false for an answer that does not fit the request, which TakeReply records as malformed.
// An error status from the server returns true, because it fits and Fail has already stored it
// with its code.
bool ExtensionOperation::TakeMainReply(uint8_t type, ByteBuffer& body, uint32_t status) {
  if (type == SSH_FXP_STATUS) {
    if (status != SSH_FX_OK) {
      Fail(Failure::kStatus, status);
      return true;
    }
    // Success is a STATUS only where no other answer is due.
    return answer_ == Answer::kStatus;
  }
  if (answer_ == Answer::kName && type == SSH_FXP_NAME) {
    SftpReader reader(body);
    std::vector<SftpNameEntry> entries;
    // Exactly one name is expected, so an empty list, several entries or bytes after the entry all
    // make the reply malformed.
    if (!DecodeNameEntries(reader, entries) || entries.size() != 1 || reader.Remaining() != 0) {
      return false;
    }
    resultText_ = JoinHome(entries[0].fileName, homeRest_);
    return true;
  }
  if (answer_ == Answer::kExtendedReply && type == SSH_FXP_EXTENDED_REPLY) {
    return TakeExtendedReply(body);
  }
  return false;
}

bool ExtensionOperation::TakeExtendedReply(ByteBuffer& body) {
  switch (replyKind_) {
    case ReplyKind::kStats:
      if (!DecodeFileSystemStats(body, stats_)) return false;
      resultText_ = FileSystemStatsText(stats_);
      return true;
    case ReplyKind::kHash: {
      // draft-ietf-secsh-filexfer-extensions-00 §3: "check-file", the algorithm used, then the
      // digests to the end of the reply. ProFTPD leaves the "check-file" out; no algorithm has
      // that name, so both forms read unambiguously.
      SftpReader reader(body);
      std::string algorithm = reader.String();
      if (algorithm == kCheckFileExtension) algorithm = reader.String();
      if (!reader.Whole()) return false;
      bool asked = false;
      for (const std::string& name : hashAlgorithms_) asked = asked || name == algorithm;
      // Taken before the algorithm string is moved into hash_ below.
      uint32_t length = HashLength(algorithm);
      std::string_view digests = body.View();
      // The algorithm must be one that was asked for, and the digests must divide evenly. For
      // sha256, 64 bytes are two digests and 40 bytes are refused; the limit below also refuses
      // the two when block size 0 allowed just one.
      if (!asked || length == 0 || digests.empty() || digests.size() % length != 0) return false;
      if (hashBlocks_ != 0 && digests.size() / length > hashBlocks_) return false;
      hash_ = {std::move(algorithm), std::string(digests)};
      // Must come after the digests have been copied into hash_, as digests is only a view of the
      // bytes being skipped.
      body.Skip(body.Length());
      resultText_ = RemoteHashText(hash_);
      return true;
    }
    case ReplyKind::kOwners: {
      // OpenSSH's PROTOCOL §4.12: two strings holding one name string per id asked for.
      SftpReader reader(body);
      std::string_view users = reader.StringView();
      std::string_view groups = reader.StringView();
      if (!reader.Whole() || reader.Remaining() != 0) return false;
      std::vector<std::string> names[2];
      std::string_view lists[2] = {users, groups};
      size_t expected[2] = {uidList_.size(), gidList_.size()};
      for (int i = 0; i < 2; ++i) {
        ByteBuffer list;
        list.Append(lists[i]);
        SftpReader inner(list);
        // Reads one string per id sent, whatever the list holds. Too few names leave the reader
        // not whole and too many leave bytes over, so either way the reply is refused rather than
        // names being paired with the wrong ids. An empty name passes here and is dropped by
        // OwnerNamesText.
        for (size_t n = 0; n < expected[i]; ++n) names[i].push_back(inner.String());
        if (!inner.Whole() || inner.Remaining() != 0) return false;
      }
      resultText_ = OwnerNamesText(uidList_, names[0], gidList_, names[1]);
      return true;
    }
    case ReplyKind::kNone:
      return false;
  }
  return false;
}

}  // namespace bvk
