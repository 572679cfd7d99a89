// Status codes: their texts, the text of 30018, and which failure statuses end an operation.
#include <gtest/gtest.h>

#include "sftp/sftp_status.h"

namespace bvk {
namespace {

// Codes 0 to 8 have texts of their own, and a server may send others. Those share one text, tried
// right above the range at 9 and at the largest 32-bit value, so the code must not be used as an
// unchecked index.
TEST(StatusTexts, EveryVersion3CodeAndUnknownOnes) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {{0, "OK"},
               {1, "End of file"},
               {2, "No such file or folder"},
               {3, "Permission denied"},
               {4, "General failure"},
               {5, "Bad message"},
               {6, "No connection"},
               {7, "Connection lost"},
               {8, "Operation unsupported"},
               {9, "<unknown>"},
               {31, "<unknown>"},
               {0xFFFFFFFF, "<unknown>"}};
  for (const auto& c : cases) EXPECT_STREQ(StatusText(c.code), c.text) << c.code;
}

// A fixed lead-in followed by the text of StatusText, also for 0 and for codes without a text.
TEST(StatusTexts, ServerErrorTextNamesTheStatus) {
  EXPECT_EQ(ServerStatusErrorText(2), "Server returned an error: No such file or folder");
  EXPECT_EQ(ServerStatusErrorText(1), "Server returned an error: End of file");
  EXPECT_EQ(ServerStatusErrorText(0), "Server returned an error: OK");
  EXPECT_EQ(ServerStatusErrorText(9), "Server returned an error: <unknown>");
}

// Only the low 16 bits are kept, read as signed: 0x10009 gives 9 and 0xFFFF gives -1. Different
// server codes can therefore show as the same value.
TEST(StatusTexts, ServerErrorCodeIsSixteenBits) {
  EXPECT_EQ(ServerErrorCodeValue(2), 2);
  EXPECT_EQ(ServerErrorCodeValue(0x10009), 9);
  EXPECT_EQ(ServerErrorCodeValue(0xFFFF), -1);
}

// Status 0 goes to the handler of the running operation. Other codes fail it, except where they
// are an answer in themselves. The same code can go either way: 2 for opStatTarget means a file
// still to be created when uploading, but fails a download, and 1 ends opReadDir normally but
// fails opRead and opOpenDir.
TEST(StatusRouting, FailuresEndTheOperationExceptWhereTheHandlerExpectsThem) {
  const struct {
    uint32_t code;
    SftpOperation operation;
    bool uploading;
    StatusRoute route;
  } cases[] = {
      {0, opRemove, false, StatusRoute::kToHandler},    {0, opWrite, true, StatusRoute::kToHandler},
      {2, opRemove, false, StatusRoute::kFail},         {4, opWrite, true, StatusRoute::kFail},
      {1, opRead, false, StatusRoute::kFail},            // a READ past the end fails a download
      {2, opStatTarget, true, StatusRoute::kToHandler},  // a new upload target
      {2, opStatTarget, false, StatusRoute::kFail},      // a missing download source
      {3, opStatParent, true, StatusRoute::kToHandler},  // decided by the parent check
      {1, opReadDir, false, StatusRoute::kToHandler},    // the end of a listing
      {2, opReadDir, false, StatusRoute::kFail},        {1, opOpenDir, false, StatusRoute::kFail},
      {9, opMakeDir, false, StatusRoute::kFail},        {5, opSetStat, false, StatusRoute::kFail},
  };
  for (const auto& c : cases) {
    // The message names code and operation because the rows have no names to tell them apart.
    EXPECT_EQ(RouteStatus(c.code, c.operation, c.uploading), c.route)
        << "code " << c.code << " operation " << c.operation;
  }
}

// Status 0 and 2 let the upload go on to open its file even with the second argument false. Codes
// 3 and 4 stop it then, and with true they no longer do. A parent reported missing is thus not a
// failure at this step.
TEST(StatusRouting, ParentFolderCheckOpensAnywayOnlyWhenAllowed) {
  EXPECT_EQ(ParentCheckStatus(0, false), ParentStatusAction::kOpenAnyway);
  EXPECT_EQ(ParentCheckStatus(2, false), ParentStatusAction::kOpenAnyway);
  EXPECT_EQ(ParentCheckStatus(3, false), ParentStatusAction::kFail);
  EXPECT_EQ(ParentCheckStatus(4, false), ParentStatusAction::kFail);
  EXPECT_EQ(ParentCheckStatus(3, true), ParentStatusAction::kOpenAnyway);
  EXPECT_EQ(ParentCheckStatus(4, true), ParentStatusAction::kOpenAnyway);
}

}  // namespace
}  // namespace bvk
