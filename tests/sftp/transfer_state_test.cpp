// The transfer block's handle and the bookkeeping of writes in flight, including the
// acknowledgements of an upload that ended early.
#include "sftp/transfer_state.h"

#include <gtest/gtest.h>

#include <string>

namespace bvk {
namespace {

TEST(TransferStateHandle, KeepsUpTo256BytesAndRefusesLonger) {
  TransferState state;
  ASSERT_TRUE(state.StoreHandle(std::string(256, 'h')));
  EXPECT_EQ(state.Handle(), std::string(256, 'h'));
  EXPECT_FALSE(state.StoreHandle(std::string(257, 'x')));
  EXPECT_EQ(state.Handle(), std::string(256, 'h')) << "a refused handle changes nothing";
  ASSERT_TRUE(state.StoreHandle(std::string("\0\1", 2)));
  EXPECT_EQ(state.Handle(), std::string("\0\1", 2));
}

TEST(TransferStateReset, ClearsEveryField) {
  TransferState state;
  state.StoreHandle("abc");
  state.localFile = 7;
  state.total = state.localPosition = state.remotePosition = 9;
  state.limit = kToEndOfFile;
  state.downloadLength = 5;
  state.attributes.size = 1;
  state.carry = state.previousWasCr = true;
  state.Reset();
  EXPECT_EQ(state.Handle(), "");
  EXPECT_FALSE(state.HasLocalFile());
  EXPECT_EQ(state.total + state.localPosition + state.remotePosition, 0u);
  EXPECT_EQ(state.limit, kWholeFile);
  EXPECT_EQ(state.downloadLength, 0u);
  EXPECT_EQ(state.attributes, SftpAttributes{});
  EXPECT_FALSE(state.carry || state.previousWasCr);
}

TEST(OutstandingWritesProgress, PositionsComeBackInSendingOrder) {
  OutstandingWrites writes;
  writes.Sent(32768);
  writes.Sent(65536);
  writes.Sent(100000);
  EXPECT_EQ(writes.Unanswered(), 3u);
  EXPECT_EQ(writes.TakeProgress(), 32768u);
  writes.Acknowledged();
  EXPECT_EQ(writes.TakeProgress(), 65536u);
  writes.Acknowledged();
  EXPECT_EQ(writes.Unanswered(), 1u);
  writes.ClearProgress();  // the operation completed: no more progress for it
  EXPECT_EQ(writes.TakeProgress(), std::nullopt);
  writes.Acknowledged();
  writes.Acknowledged();  // a surplus acknowledgement does not wrap the count
  EXPECT_EQ(writes.Unanswered(), 0u);
}

// An upload fails with three writes unanswered under id 40; the next request carries 41. The
// three stale acknowledgements are absorbed, the answer to the next request is not.
TEST(OutstandingWritesAbandoned, StaleAcknowledgementsAreAbsorbedByTheirId) {
  OutstandingWrites writes;
  for (uint64_t position : {1u, 2u, 3u}) writes.Sent(position);
  writes.Abandon(40);
  EXPECT_EQ(writes.Unanswered(), 0u);
  EXPECT_EQ(writes.TakeProgress(), std::nullopt);
  EXPECT_FALSE(writes.Absorb(41));
  EXPECT_TRUE(writes.Absorb(40));
  EXPECT_TRUE(writes.Absorb(40));
  EXPECT_TRUE(writes.Absorb(40));
  EXPECT_FALSE(writes.Absorb(40)) << "only as many as were in flight";
  EXPECT_EQ(writes.Abandoned(), 0u);
}

}  // namespace
}  // namespace bvk
