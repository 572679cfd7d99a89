// Line ends of text-mode transfers. The server's files end their lines with LF, local files
// with CR LF. Both converters work block by block and keep what they must know of the previous
// block in one flag the caller holds, so a CR LF split across two blocks converts as if it had
// arrived in one piece.
#pragma once

#include <cstddef>
#include <string_view>

namespace bvk {

// Upload: a CR followed by LF is dropped (the LF is sent); every other byte passes unchanged.
// A CR that ends the block is held back in `carry` and placed before the next block, unless
// the block is the end of the file, where it is sent. `out` has room for block.size() + 1
// bytes. Returns the bytes written.
size_t ConvertUploadText(std::string_view block, bool endOfFile, bool& carry, char* out);
constexpr size_t UploadTextRoom(size_t blockLength) { return blockLength + 1; }

// Download: an LF that does not follow a CR is written as CR LF; every other byte passes
// unchanged. `previousWasCr` tells whether the previous data ended with a CR and is updated
// for the next. `out` has room for 2 × data.size() bytes. Returns the bytes written.
size_t ConvertDownloadText(std::string_view data, bool& previousWasCr, char* out);
constexpr size_t DownloadTextRoom(size_t dataLength) { return 2 * dataLength; }

}  // namespace bvk
