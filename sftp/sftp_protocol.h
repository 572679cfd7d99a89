// Wire constants of the SFTP file-transfer protocol, version 3
// (draft-ietf-secsh-filexfer-02): packet types, status codes, attribute flags, open flags and
// the file-type bits of the permission word.
#pragma once

#include <cstdint>

namespace bvk::sftp {

// Gives the numbers that requests are built from and replies are decoded by, so that both
// directions share one set of values. A packet type travels as a single byte right after the
// length field, while status codes and both sets of flags travel as 32-bit words. The flags are
// separate bits to be combined with OR; packet types, status codes and file types are whole values
// to be compared for equality.
inline constexpr uint32_t kProtocolVersion = 3;

// Packet types (draft-ietf-secsh-filexfer-02 §3).
inline constexpr uint8_t SSH_FXP_INIT = 1;
inline constexpr uint8_t SSH_FXP_VERSION = 2;
inline constexpr uint8_t SSH_FXP_OPEN = 3;
inline constexpr uint8_t SSH_FXP_CLOSE = 4;
inline constexpr uint8_t SSH_FXP_READ = 5;
inline constexpr uint8_t SSH_FXP_WRITE = 6;
inline constexpr uint8_t SSH_FXP_LSTAT = 7;
inline constexpr uint8_t SSH_FXP_FSTAT = 8;
inline constexpr uint8_t SSH_FXP_SETSTAT = 9;
inline constexpr uint8_t SSH_FXP_FSETSTAT = 10;
inline constexpr uint8_t SSH_FXP_OPENDIR = 11;
inline constexpr uint8_t SSH_FXP_READDIR = 12;
inline constexpr uint8_t SSH_FXP_REMOVE = 13;
inline constexpr uint8_t SSH_FXP_MKDIR = 14;
inline constexpr uint8_t SSH_FXP_RMDIR = 15;
inline constexpr uint8_t SSH_FXP_REALPATH = 16;
inline constexpr uint8_t SSH_FXP_STAT = 17;
inline constexpr uint8_t SSH_FXP_RENAME = 18;
inline constexpr uint8_t SSH_FXP_STATUS = 101;
inline constexpr uint8_t SSH_FXP_HANDLE = 102;
inline constexpr uint8_t SSH_FXP_DATA = 103;
inline constexpr uint8_t SSH_FXP_NAME = 104;
inline constexpr uint8_t SSH_FXP_ATTRS = 105;
inline constexpr uint8_t SSH_FXP_EXTENDED = 200;
inline constexpr uint8_t SSH_FXP_EXTENDED_REPLY = 201;

// Status codes (§7).
inline constexpr uint32_t SSH_FX_OK = 0;
// Not always an error: it is also how a server says that a READDIR listing is finished, so
// RouteStatus hands it to the handler in that case.
inline constexpr uint32_t SSH_FX_EOF = 1;
inline constexpr uint32_t SSH_FX_NO_SUCH_FILE = 2;
inline constexpr uint32_t SSH_FX_PERMISSION_DENIED = 3;
inline constexpr uint32_t SSH_FX_FAILURE = 4;
inline constexpr uint32_t SSH_FX_BAD_MESSAGE = 5;
inline constexpr uint32_t SSH_FX_NO_CONNECTION = 6;
inline constexpr uint32_t SSH_FX_CONNECTION_LOST = 7;
inline constexpr uint32_t SSH_FX_OP_UNSUPPORTED = 8;

// Attribute flags (§5).
inline constexpr uint32_t SSH_FILEXFER_ATTR_SIZE = 0x00000001;
inline constexpr uint32_t SSH_FILEXFER_ATTR_UIDGID = 0x00000002;
inline constexpr uint32_t SSH_FILEXFER_ATTR_PERMISSIONS = 0x00000004;
inline constexpr uint32_t SSH_FILEXFER_ATTR_ACMODTIME = 0x00000008;
// This is the top bit, so the flag word must stay unsigned; held as a signed 32-bit number it
// would be negative.
inline constexpr uint32_t SSH_FILEXFER_ATTR_EXTENDED = 0x80000000;

// Open flags (§6.3).
inline constexpr uint32_t SSH_FXF_READ = 0x00000001;
inline constexpr uint32_t SSH_FXF_WRITE = 0x00000002;
inline constexpr uint32_t SSH_FXF_APPEND = 0x00000004;
inline constexpr uint32_t SSH_FXF_CREAT = 0x00000008;
inline constexpr uint32_t SSH_FXF_TRUNC = 0x00000010;
inline constexpr uint32_t SSH_FXF_EXCL = 0x00000020;

// The file-type field of the POSIX permission word that servers send.
inline constexpr uint32_t kFileTypeMask = 0xF000;
// The file type is one four-bit value, not a set of flags: apply the mask, then compare for
// equality. A symbolic link (0xA000) also has the 0x8000 bit set, so a plain bit test would take
// it for a regular file. The word 0x81A4, octal 100644, leaves 0x8000 under the mask.
inline constexpr uint32_t kFileTypeDirectory = 0x4000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;
inline constexpr uint32_t kFileTypeSymbolicLink = 0xA000;

// A handle is at most 256 bytes (§3).
inline constexpr uint32_t kMaxHandleLength = 256;

}  // namespace bvk::sftp
