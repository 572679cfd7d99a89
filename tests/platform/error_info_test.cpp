// Error objects and the thread's current error information.
#include <gtest/gtest.h>

#include <thread>

#include "bvk/automation.h"
#include "platform/text.h"

namespace {

// Follows error objects through their reference counts, from creation to the thread's slot and
// back to a caller. SetErrorInfo adds a reference for the slot, and GetErrorInfo passes that
// reference to the caller and leaves the slot empty. The tests therefore assert what the last
// Release returns: zero means that neither the slot nor another thread still holds the object.
// Each thread has a slot of its own, which is emptied when the thread ends.
const GUID kSomeClass = {
    0xC13B7E58, 0x92A4, 0x4D1E, {0xB6, 0xF0, 0x3E, 0x8A, 0x5C, 0x71, 0xD2, 0x94}};

// Creation gives one reference and QueryInterface a second; releasing the creating interface
// leaves the caller with exactly one. The later checks for a count of zero depend on that.
IErrorInfo* MakeError(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetGUID(kSomeClass);
  create->SetSource(const_cast<LPOLESTR>(u"Sample.Source.1"));
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

// GetDescription gives the caller a string of its own, so it is freed here once converted.
std::string Description(IErrorInfo* info) {
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  std::string ansi = bvk::WideToAnsi(text);
  SysFreeString(text);
  return ansi;
}

TEST(ErrorInfo, FieldsReadBackAsWritten) {
  IErrorInfo* info = MakeError(u"The requested connection has been refused by the remote host.");
  GUID guid{};
  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_TRUE(guid == kSomeClass);
  BSTR source = nullptr;
  ASSERT_EQ(info->GetSource(&source), S_OK);
  EXPECT_EQ(bvk::WideToAnsi(source), "Sample.Source.1");
  SysFreeString(source);
  EXPECT_EQ(Description(info), "The requested connection has been refused by the remote host.");
  BSTR helpFile = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(info->GetHelpFile(&helpFile), S_OK);
  EXPECT_EQ(helpFile, nullptr);  // never set
  DWORD context = 99;
  ASSERT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 0u);

  // Both interfaces belong to one object.
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&create)), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"changed"));
  EXPECT_EQ(Description(info), "changed");
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  // COM identity: asking any interface of an object for IUnknown must give the same pointer, which
  // is how two interfaces are known to share an object.
  info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  a->Release();
  b->Release();
  create->Release();
  // Four references were open: info, create, a and b. The other three are gone, so this one must
  // bring the count to zero.
  EXPECT_EQ(info->Release(), 0u);
}

TEST(ErrorInfo, GetHandsTheCurrentObjectOverAndClearsIt) {
  IErrorInfo* info = MakeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the thread holds it now

  IErrorInfo* taken = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, info);
  EXPECT_EQ(Description(taken), "first");
  IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(taken->Release(), 0u);  // the caller had the only reference
}

TEST(ErrorInfo, SettingReplacesAndNullClears) {
  IErrorInfo* first = MakeError(u"first");
  IErrorInfo* second = MakeError(u"second");
  // The test keeps its own references to both objects, so each Release below shows whether the
  // slot still holds one.
  SetErrorInfo(0, first);
  SetErrorInfo(0, second);
  EXPECT_EQ(first->Release(), 0u);  // the thread let go of it
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(second->Release(), 0u);
  IErrorInfo* none = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  IErrorInfo* mine = MakeError(u"main thread");
  SetErrorInfo(0, mine);
  IErrorInfo* theirs = MakeError(u"worker thread");
  bool workerSawNone = false;
  std::thread worker([&] {
    IErrorInfo* seen = nullptr;
    workerSawNone = GetErrorInfo(0, &seen) == S_FALSE;
    SetErrorInfo(0, theirs);  // released when the thread ends
  });
  worker.join();
  EXPECT_TRUE(workerSawNone);
  // The worker never took its error back. Only after the join can the count show that the end of
  // the thread released it.
  EXPECT_EQ(theirs->Release(), 0u);

  IErrorInfo* taken = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(Description(taken), "main thread");
  taken->Release();
  EXPECT_EQ(mine->Release(), 0u);
}

}  // namespace
