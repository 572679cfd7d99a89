// The layers' error names against the public ones of bvkSFTP.h: each internal name stands for
// the number its public twin documents, and each has a text in the error table.
#include <gtest/gtest.h>

#include "base/error_numbers.h"
#include "bvkSFTP.h"
#include "component/errors.h"

namespace bvk {
namespace {

// Compares two columns of error numbers, and each number with the error table. EveryPairAgrees
// walks kPairs as a constant expression for the static_assert, so a pair that differs stops the
// build before any test can run. The test then walks the same array at run time and asks
// ErrorTableText for the internal number, which by then is known to equal the published one. Both
// checks see just the rows listed, so a new error name is covered once it has a row here.
struct NamePair {
  int internal;
  int published;
};

// Has to be constexpr because the static_assert below reads it during compilation, so both names
// in a row must be constant expressions as well. The order of the rows has no effect on either
// check.
constexpr NamePair kPairs[] = {
    {kErrorInvalidPropertyValue, bvkErrInvalidPropertyValue},
    {kErrorTimeout, bvkErrTimeout},
    {kErrorCannotConnectNow, bvkErrCannotConnectNow},
    {kErrorNoCredentials, bvkErrNoCredentials},
    {kErrorHostnameLocked, bvkErrHostnameLocked},
    {kErrorPortLocked, bvkErrPortLocked},
    {kErrorNotConnected, bvkErrNotConnected},
    {kErrorBusy, bvkErrBusy},
    {kErrorSingleDes, bvkErrSingleDes},
    {kSftpErrorInvalidLocalPath, bvkErrInvalidLocalPath},
    {kErrorInvalidData, bvkErrProtocol},
    {kErrorVersionMismatch, bvkErrVersionMismatch},
    {kErrorSignatureMismatch, bvkErrBadSignature},
    {kErrorLoginRefused, bvkErrLoginRefused},
    {kErrorSubsystemRefused, bvkErrNoSftpSubsystem},
    {kSftpErrorInvalidResponse, bvkErrBadReadReply},
    {kSftpErrorServerStatus, bvkErrServerError},
    {kSftpErrorTargetIsDirectory, bvkErrRemoteIsDirectory},
    {kSftpErrorCannotWritePath, bvkErrRemoteNotWritable},
    {kSftpErrorNoLocalFile, bvkErrNoLocalFile},
    {kSftpErrorOpenLocal, bvkErrLocalOpen},
    {kSftpErrorReadLocal, bvkErrLocalRead},
    {kSftpErrorWriteLocal, bvkErrLocalWrite},
    {kSftpErrorInvalidResponseId, bvkErrBadReplyId},
    {kErrorNoHostname, bvkErrNoHostname},
    {kErrorBusyDisconnected, bvkErrBusyDisconnected},
    {kErrorNotSshServer, bvkErrNotSshServer},
    {kErrorOpenRefused, bvkErrChannelRefused},
    {kErrorNoMethodLeft, bvkErrNoMoreAuthMethods},
    {kSftpErrorSetAttributes, bvkErrSetAttributesFailed},
    {kSftpErrorTemporaryFile, bvkErrTemporaryFile},
    {kErrorAbortedByUser, bvkErrAborted},
    {kErrorPrivateKeyType, bvkErrUnknownKeyType},
    {kErrorBufferSizeLocked, bvkErrBufferSizeLocked},
    {kSftpErrorAborted, bvkErrMethodAborted},
    {kErrorCompressionLocked, bvkErrCompressionLocked},
    {kErrorCompressionRange, bvkErrCompressionRange},
    {kErrorProxyClosed, bvkErrProxyClosed},
    {kErrorProxyRejected, bvkErrProxyLoginRefused},
    {kErrorKeyImport, bvkErrKeyImport},
    {kSftpErrorAppendWithResume, bvkErrAppendWithResume},
    {kSftpErrorZeroSize, bvkErrZeroSize},
    {kErrorIPv6WithProxy, bvkErrIPv6WithProxy},
    {kSftpErrorRawNotOpen, bvkErrRemoteNotOpen},
    {kSftpErrorUnknownVariant, bvkErrUnknownVariantType},
    {kErrorHostKeyVerification, bvkErrHostKeyVerification},
    {kJobErrorUnsafeName, bvkErrUnsafeRemoteName},
    {kJobErrorPathTooLong, bvkErrPathTooLong},
    {kJobErrorSpecialFile, bvkErrNotFileOrFolder},
    {kJobErrorLocalFolder, bvkErrLocalFolder},
    {kErrorNoProxyHostname, bvkErrNoProxyHostname},
    {kErrorUnknownProxyType, bvkErrUnknownProxyType},
    {kErrorProxyTextUnfit, bvkErrProxyField},
    {kErrorSettingLocked, bvkErrSettingLocked},
    {kErrorKeepAliveUnanswered, bvkErrKeepAliveUnanswered},
    {kErrorUnrecognized, bvkErrUnrecognized},
};

// Returns at the first pair that differs and yields no more than false, so the message of a failed
// build does not say which row is wrong.
constexpr bool EveryPairAgrees() {
  for (const NamePair& pair : kPairs) {
    if (pair.internal != pair.published) return false;
  }
  return true;
}
static_assert(EveryPairAgrees(), "an internal error name stands for another number than bvkSFTP.h");

TEST(ErrorNames, EveryNamedNumberHasATableText) {
  // A null result is what fails here; an entry with an empty text would pass. EXPECT lets the loop
  // go on after a failure, so one run reports every number without a text, each printed through
  // the streamed value.
  for (const NamePair& pair : kPairs) {
    EXPECT_NE(ErrorTableText(pair.internal), nullptr) << pair.internal;
  }
}

}  // namespace
}  // namespace bvk
