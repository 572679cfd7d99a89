// Outgoing SFTP packets and the request identifier.
//
// SftpRequest holds one packet under construction: four placeholder bytes for the length, the
// type byte, then the body fields. Each builder starts the packet afresh, appends the fields in
// wire order and seals it (the length written over the placeholder), so one SftpRequest can be
// reused for every packet of a session and its storage grows only once to the block size.
//
// SftpRequestId is the one identifier the client tracks: requests carry it, checked replies
// advance it (there is no table of outstanding requests).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/byte_buffer.h"
#include "sftp/sftp_attributes.h"

namespace bvk {

// What the outstanding request is; selects the handler of the next reply.
enum SftpOperation : int32_t {
  opIdle = 0,
  opHandshake = 1,   // the INIT of the connection
  opStatTarget = 2,  // STAT of a transfer's remote path
  opStatParent = 3,  // STAT of an upload's remote parent folder
  opOpen = 4,
  opWrite = 5,
  opRead = 6,
  opClose = 7,
  opMakeDir = 8,
  opRemoveDir = 9,
  opRename = 10,
  opRemove = 11,
  opStat = 12,  // STAT or LSTAT of GetAttributes
  opSetStat = 13,
  opRealPath = 14,
  opOpenDir = 15,
  opReadDir = 16,
  opLimits = 17,       // the limits request ahead of a transfer's first step
  opExtension = 18,    // a request of an ExtensionOperation (sftp_client_extensions.cpp)
  opFstatTarget = 19,  // FSTAT of an upload's open handle whose existing bytes must survive
};

class SftpRequest {
 public:
  static constexpr uint32_t kHeaderLength = 5;  // uint32 length, byte type
  // Room kept for the next request after a larger one.
  static constexpr uint32_t kKeptRoom = 64 * 1024;
  // Bytes of a WRITE packet besides the handle and the data: header, id, handle length,
  // offset, data length.
  static constexpr uint32_t kWriteOverhead = kHeaderLength + 4 + 4 + 8 + 4;

  SftpRequest() = default;
  SftpRequest(const SftpRequest&) = delete;
  SftpRequest& operator=(const SftpRequest&) = delete;

  // Each builder returns false when the buffer refused the bytes (a field beyond
  // ByteBuffer's limits); the packet must not be sent then.
  bool Init(uint32_t version);
  bool Open(uint32_t id, std::string_view path, uint32_t pflags);  // attribute flags 0
  bool Close(uint32_t id, std::string_view handle);
  bool Read(uint32_t id, std::string_view handle, uint64_t offset, uint32_t length);
  bool Write(uint32_t id, std::string_view handle, uint64_t offset, std::string_view data);
  bool Lstat(uint32_t id, std::string_view path);
  bool Fstat(uint32_t id, std::string_view handle);
  bool SetStat(uint32_t id, std::string_view path, const SftpAttributes& attributes);
  bool OpenDir(uint32_t id, std::string_view path);
  bool ReadDir(uint32_t id, std::string_view handle);
  bool Remove(uint32_t id, std::string_view path);
  bool MakeDir(uint32_t id, std::string_view path);  // attribute flags 0
  bool RemoveDir(uint32_t id, std::string_view path);
  bool RealPath(uint32_t id, std::string_view path);
  bool Stat(uint32_t id, std::string_view path);
  bool Rename(uint32_t id, std::string_view oldPath, std::string_view newPath);
  // An EXTENDED request with no fields after its name (limits@openssh.com, say).
  bool Extended(uint32_t id, std::string_view name);
  // A request of `type` whose fields after the id come encoded already (the extension
  // requests of sftp_extensions.h).
  bool WithFields(uint8_t type, uint32_t id, std::string_view fields);

  // A WRITE whose data the caller places straight into the packet: the header fields, then
  // `dataLength` bytes of room returned to be filled (null when the buffer refused it). Call
  // EndWrite with the number of bytes actually placed (at most `dataLength`) to seal it.
  uint8_t* BeginWrite(uint32_t id, std::string_view handle, uint64_t offset, uint32_t dataLength);
  bool EndWrite(uint32_t placed);

  uint8_t Type() const { return type_; }
  // The sealed packet: length, type, body.
  const ByteBuffer& Bytes() const { return bytes_; }

 private:
  void Begin(uint8_t type);  // 4 placeholder bytes and the type byte
  void PutUint32(uint32_t value);
  void PutUint64(uint64_t value);
  void PutString(std::string_view bytes);
  void PutAttributes(const SftpAttributes& attributes);
  bool Seal();  // length = bytes - 4, big-endian over the placeholder

  ByteBuffer bytes_;
  uint8_t type_ = 0;
  uint32_t intended_ = 0;     // bytes the fields should occupy; differs when an append failed
  uint32_t writeRoom_ = 0;    // BeginWrite: bytes reserved for the data
  uint32_t writeLength_ = 0;  // BeginWrite: offset of the data length field
};

// The request identifier rule: every request carries Current(); HANDLE, DATA, NAME and ATTRS
// replies are checked and advance it whether or not they match; STATUS replies leave it; after
// the DATA of a READ it steps back, so every READ of one transfer carries the same id.
class SftpRequestId {
 public:
  // (r1 << 16) + r2 from two successive values (0 to 32,767) of a pseudo-random generator.
  static uint32_t Initial(int r1, int r2);

  explicit SftpRequestId(uint32_t initial = 0) : current_(initial) {}

  uint32_t Current() const { return current_; }
  // True when `replyId` is the current id; advances by one in either case.
  bool CheckReply(uint32_t replyId);
  void StepBack() { --current_; }
  void Advance() { ++current_; }

 private:
  uint32_t current_;
};

}  // namespace bvk
