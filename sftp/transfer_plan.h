// The sizes, ranges and flags a transfer works with, computed from its settings: how much one
// WRITE carries, how much one READ asks for, how long a ranged download is, which open flags a
// transfer sends, which progress event it fires.
#pragma once

#include <cstdint>

namespace bvk {

// No block is larger than this, whatever the buffer size.
inline constexpr uint32_t kMaxTransferBlock = 32768;
// A READ's answer must fit one channel packet: the DATA header and the channel message header
// take this much of it.
inline constexpr uint32_t kDataReplyOverhead = 36;

// One WRITE's data: the bytes left, at most 32,768, and at most the host's BufferSize when it
// has set one (a value above 0), else at most the server's maximum channel packet. Never 0
// while bytes are left, so a server announcing a tiny packet slows an upload but cannot stall
// it.
uint32_t UploadBlockSize(uint64_t bytesLeft, int32_t hostBufferSize, uint32_t remoteMaxPacket);

// One READ's length: the bytes still to come, at most the local maximum packet less the DATA
// overhead, at most 32,768, and at most the host's BufferSize when it has set one. Never 0
// while bytes are to come: a READ of 0 would end the download early.
uint32_t DownloadReadLength(uint64_t bytesToCome, int32_t hostBufferSize, uint32_t localMaxPacket);

// `Size` of a ranged download taken as unsigned; 0xFFFFFFFF (-1) reads to the end of the file.
inline constexpr uint32_t kRangeToEnd = 0xFFFFFFFF;

// The length of a ranged download from `remotePosition` of a file of `remoteSize` bytes: the
// rest of the file, or `size` when the rest is longer. With kRangeToEnd the whole rest is read,
// even beyond 4 GiB. A start past the end asks for `size` bytes, so the server's end-of-file
// status reports the mistake.
uint64_t RangedDownloadLength(uint64_t remoteSize, uint64_t remotePosition, uint32_t size);

// OPEN flags of an upload: write, create, and truncate unless the upload resumes, appends or
// writes at a position.
uint32_t UploadOpenFlags(bool resume, bool append, bool positional);
// OPEN flags of a download.
uint32_t DownloadOpenFlags();

// RemoteOpen's permission bits (PermRead 1, PermWrite 2, PermCreate 4, PermTruncate 8) as OPEN
// flags; none of them opens for reading.
uint32_t RawOpenFlags(int32_t permissions);

// Progress64 instead of Progress: the total does not fit 32 bits.
inline bool NeedsProgress64(uint64_t total) { return (total >> 32) != 0; }

}  // namespace bvk
