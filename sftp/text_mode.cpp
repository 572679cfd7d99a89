/*
 * Converts line ends in one pass over each block, with the caller's flag as the only state between
 * blocks. The flag must start out false and belong to a single transfer.
 */
#include "sftp/text_mode.h"

namespace bvk {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

}  // namespace

size_t ConvertUploadText(std::string_view block, bool endOfFile, bool& carry, char* out) {
  size_t written = 0;
  bool pendingCr = carry;  // a CR not yet written, waiting for the byte after it
  carry = false;
  for (const char byte : block) {
    // The held CR is written unless an LF follows, so CR CR LF comes out as CR LF: only the CR
    // next to the LF is dropped.
    if (pendingCr && byte != kLineFeed) out[written++] = kCarriageReturn;
    pendingCr = byte == kCarriageReturn;
    if (!pendingCr) out[written++] = byte;
  }
  if (pendingCr) {
    if (endOfFile)
      out[written++] = kCarriageReturn;
    else
      carry = true;
  }
  return written;
}

size_t ConvertDownloadText(std::string_view data, bool& previousWasCr, char* out) {
  size_t written = 0;
  for (const char byte : data) {
    if (byte == kLineFeed && !previousWasCr) out[written++] = kCarriageReturn;
    out[written++] = byte;
    previousWasCr = byte == kCarriageReturn;
  }
  return written;
}

}  // namespace bvk
