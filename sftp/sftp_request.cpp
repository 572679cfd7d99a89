/*
 * Builds each outgoing SFTP packet in one reused buffer; the request id is tracked separately and
 * passed in by the caller. A builder calls Begin, appends its fields in wire order and ends in
 * Seal, which writes the length last because it is known only then. Next to the bytes runs a count
 * of what the fields should occupy, and Seal compares the two. A WRITE can also be built in two
 * steps, BeginWrite and EndWrite, with the caller filling in the data between them; no other
 * builder may run in that gap.
 */
#include "sftp/sftp_request.h"

#include "sftp/sftp_protocol.h"

namespace bvk {

using namespace sftp;

void SftpRequest::Begin(uint8_t type) {
  bytes_.Reset();
  // The room a large WRITE needed is not kept for the requests after the upload.
  if (type != SSH_FXP_WRITE) bytes_.ReleaseStorage(kKeptRoom);
  type_ = type;
  // Covers the four length bytes and the type byte appended below, so count and buffer start out
  // equal.
  intended_ = kHeaderLength;
  writeRoom_ = 0;
  bytes_.PutUint32(0);  // the length, filled in by Seal
  bytes_.PutByte(type);
}

void SftpRequest::PutUint32(uint32_t value) {
  bytes_.PutUint32(value);
  intended_ += 4;
}

void SftpRequest::PutUint64(uint64_t value) {
  bytes_.PutUint64(value);
  intended_ += 8;
}

void SftpRequest::PutString(std::string_view bytes) {
  bytes_.PutString(bytes);
  // The 4 is the length prefix: a four-byte handle adds 8. The count grows even when the buffer
  // refused the bytes, which is how Seal notices the loss.
  intended_ += 4 + static_cast<uint32_t>(bytes.size());
}

void SftpRequest::PutAttributes(const SftpAttributes& attributes) {
  // The encoded size depends on the attributes, so it is measured from the buffer's growth.
  const uint32_t before = bytes_.Length();
  EncodeAttributes(bytes_, attributes);
  intended_ += bytes_.Length() - before;
}

bool SftpRequest::Seal() {
  if (bytes_.Length() != intended_) return false;
  // The length field does not count itself: an INIT packet has 9 bytes, so 5 goes out as 00 00 00
  // 05.
  const uint32_t length = intended_ - 4;
  uint8_t* header = bytes_.MutableData();
  header[0] = static_cast<uint8_t>(length >> 24);
  header[1] = static_cast<uint8_t>(length >> 16);
  header[2] = static_cast<uint8_t>(length >> 8);
  header[3] = static_cast<uint8_t>(length);
  return true;
}

bool SftpRequest::Init(uint32_t version) {
  Begin(SSH_FXP_INIT);
  PutUint32(version);
  return Seal();
}

bool SftpRequest::Open(uint32_t id, std::string_view path, uint32_t pflags) {
  Begin(SSH_FXP_OPEN);
  PutUint32(id);
  PutString(path);
  PutUint32(pflags);
  PutUint32(0);  // no attributes for a created file: the server's defaults apply
  return Seal();
}

bool SftpRequest::Close(uint32_t id, std::string_view handle) {
  Begin(SSH_FXP_CLOSE);
  PutUint32(id);
  PutString(handle);
  return Seal();
}

bool SftpRequest::Read(uint32_t id, std::string_view handle, uint64_t offset, uint32_t length) {
  Begin(SSH_FXP_READ);
  PutUint32(id);
  PutString(handle);
  PutUint64(offset);
  PutUint32(length);
  return Seal();
}

bool SftpRequest::Write(uint32_t id, std::string_view handle, uint64_t offset,
                        std::string_view data) {
  Begin(SSH_FXP_WRITE);
  PutUint32(id);
  PutString(handle);
  PutUint64(offset);
  PutString(data);
  return Seal();
}

uint8_t* SftpRequest::BeginWrite(uint32_t id, std::string_view handle, uint64_t offset,
                                 uint32_t dataLength) {
  Begin(SSH_FXP_WRITE);
  PutUint32(id);
  PutString(handle);
  PutUint64(offset);
  // Kept as an offset, not a pointer, so it still holds if the buffer moves its storage. The
  // length put next is provisional; EndWrite overwrites it.
  writeLength_ = intended_;
  PutUint32(dataLength);
  uint8_t* room = bytes_.Length() == intended_ ? bytes_.Reserve(dataLength) : nullptr;
  if (room == nullptr) {
    type_ = 0;  // EndWrite refuses a packet without its room
    return nullptr;
  }
  writeRoom_ = dataLength;
  intended_ += dataLength;
  return room;
}

bool SftpRequest::EndWrite(uint32_t placed) {
  // Clearing writeRoom_ below means a second EndWrite can only place 0 bytes.
  if (type_ != SSH_FXP_WRITE || placed > writeRoom_ || !bytes_.DropTail(writeRoom_ - placed)) {
    return false;
  }
  // With a four-byte handle and 32768 bytes of room the count is 29 + 32768 = 32797. If 1000 bytes
  // were placed, 31768 are dropped, 1029 remain, the data length becomes 1000 and Seal writes
  // 1025.
  intended_ -= writeRoom_ - placed;
  writeRoom_ = 0;
  uint8_t* length = bytes_.MutableData() + writeLength_;
  length[0] = static_cast<uint8_t>(placed >> 24);
  length[1] = static_cast<uint8_t>(placed >> 16);
  length[2] = static_cast<uint8_t>(placed >> 8);
  length[3] = static_cast<uint8_t>(placed);
  return Seal();
}

bool SftpRequest::Lstat(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_LSTAT);
  PutUint32(id);
  PutString(path);
  return Seal();
}

bool SftpRequest::Fstat(uint32_t id, std::string_view handle) {
  Begin(SSH_FXP_FSTAT);
  PutUint32(id);
  PutString(handle);
  return Seal();
}

bool SftpRequest::SetStat(uint32_t id, std::string_view path, const SftpAttributes& attributes) {
  Begin(SSH_FXP_SETSTAT);
  PutUint32(id);
  PutString(path);
  PutAttributes(attributes);
  return Seal();
}

bool SftpRequest::OpenDir(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_OPENDIR);
  PutUint32(id);
  PutString(path);
  return Seal();
}

bool SftpRequest::ReadDir(uint32_t id, std::string_view handle) {
  Begin(SSH_FXP_READDIR);
  PutUint32(id);
  PutString(handle);
  return Seal();
}

bool SftpRequest::Remove(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_REMOVE);
  PutUint32(id);
  PutString(path);
  return Seal();
}

bool SftpRequest::MakeDir(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_MKDIR);
  PutUint32(id);
  PutString(path);
  PutUint32(0);  // no attributes: the server's defaults apply
  return Seal();
}

bool SftpRequest::RemoveDir(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_RMDIR);
  PutUint32(id);
  PutString(path);
  return Seal();
}

bool SftpRequest::RealPath(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_REALPATH);
  PutUint32(id);
  PutString(path);
  return Seal();
}

bool SftpRequest::Stat(uint32_t id, std::string_view path) {
  Begin(SSH_FXP_STAT);
  PutUint32(id);
  PutString(path);
  return Seal();
}

bool SftpRequest::Extended(uint32_t id, std::string_view name) {
  Begin(SSH_FXP_EXTENDED);
  PutUint32(id);
  PutString(name);
  return Seal();
}

bool SftpRequest::WithFields(uint8_t type, uint32_t id, std::string_view fields) {
  Begin(type);
  PutUint32(id);
  // Appended raw, without the length prefix PutString would add, because the fields are already in
  // wire form.
  bytes_.Append(fields);
  intended_ += static_cast<uint32_t>(fields.size());
  return Seal();
}

bool SftpRequest::Rename(uint32_t id, std::string_view oldPath, std::string_view newPath) {
  Begin(SSH_FXP_RENAME);
  PutUint32(id);
  PutString(oldPath);
  PutString(newPath);
  return Seal();
}

uint32_t SftpRequestId::Initial(int r1, int r2) {
  // For example 1 and 2 give 65538; the largest inputs give 0x7FFF7FFF, so a first id has its top
  // bit clear.
  return (static_cast<uint32_t>(r1) << 16) + static_cast<uint32_t>(r2);
}

bool SftpRequestId::CheckReply(uint32_t replyId) {
  // Compared before the advance; the unsigned counter wraps from 0xFFFFFFFF to 0.
  const bool matches = replyId == current_;
  ++current_;
  return matches;
}

}  // namespace bvk
