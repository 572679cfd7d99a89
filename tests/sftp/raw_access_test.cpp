// Raw access against the private sshd: RemoteOpen with each permission combination, reads
// into strings and byte arrays, writes of every Data kind, the refusals at the call, a read
// past the end, and a raw file that stays usable while other methods run.
#include <fcntl.h>

#include "tests/sftp/sftp_session.h"
#include "tests/support/host_variant.h"

namespace bvk::test {
namespace {

// Any result that is not a byte array gives the marker "<not bytes>", so a comparison fails with
// readable text and no wrong union member is read. The length comes from the first bound, which
// fits one-dimensional arrays only. The caller still owns the array and has to clear the result.
std::string BytesOfResult(const VARIANT& result) {
  if (result.vt != (VT_ARRAY | VT_UI1) || result.parray == nullptr) return "<not bytes>";
  return std::string(static_cast<const char*>(result.parray->pvData),
                     result.parray->rgsabound[0].cElements);
}

// The parameter is the mode: true runs a test blocking, false non-blocking. The tag goes into the
// file names, so the two runs do not share files on the server.
class RawAccess : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SftpSession>(SharedSshd());
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an unconnected
    // session.
    ASSERT_TRUE(session_->connected());
    session_->SetBlocking(GetParam());
    tag_ = GetParam() ? "b-" : "n-";
  }
  SftpSession& s() { return *session_; }
  // The permission is a plain LONG so that tests can pass 0 or several flags joined with |; the
  // cast turns it into the enum the method takes.
  int Open(const std::string& path, LONG permission) {
    Text name(AnsiToWide(path));
    return s().Run(
        [&] { return s()->RemoteOpen(name.Bstr(), static_cast<RemotePermissions>(permission)); });
  }
  // Reads in the current mode; the data arrives as the return value (blocking) or RemoteData.
  int Read(LONG position, LONG count, const VARIANT& type, VARIANT& result) {
    // This initializes without freeing, so an uninitialized variable may be passed, but a result
    // from an earlier read must be cleared by the caller first.
    VariantInit(&result);
    size_t before = s().Count(DISPID_EVENT_RemoteData);
    int code = s().Run([&] { return s()->RemoteRead(position, 0, count, type, &result); });
    // The count taken before the call shows whether this read delivered data; without it, a failed
    // read could hand back what an earlier one left in lastData_. Non-blocking tests that look at
    // the data must call CaptureRemoteData first.
    if (!GetParam() && s().Count(DISPID_EVENT_RemoteData) > before) {
      EXPECT_EQ(result.vt, VT_EMPTY);  // non-blocking calls return nothing themselves
      VariantClear(&result);
      VariantCopy(&result, &lastData_);
    }
    return code;
  }
  void CaptureRemoteData() {
    auto previous = s().sink.onEvent;
    s().sink.onEvent = [this, previous](DISPID id, DISPPARAMS* params) {
      // The handler that was installed before keeps running, ahead of the capture.
      if (previous) previous(id, params);
      if (id == DISPID_EVENT_RemoteData) {
        VariantClear(&lastData_);
        // Event arguments are stored in reverse order, so index 0 is the last parameter. The copy
        // is needed because the arguments belong to the caller that fires the event.
        VariantCopy(&lastData_, &params->rgvarg[0]);
      }
    };
  }
  void TearDown() override { VariantClear(&lastData_); }
  std::unique_ptr<SftpSession> session_;
  std::string tag_;
  VARIANT lastData_{};
};

TEST_P(RawAccess, ReadsIntoStringsAndByteArrays) {
  CaptureRemoteData();
  std::string file = s().sshd().WriteRootFile(tag_ + "read.bin", "0123456789abcdefXYZ");
  ASSERT_EQ(Open(file, 0), 0) << s().ErrorText();  // no permission bits: reading
  VARIANT result;
  // 8209 is VT_ARRAY (8192) plus VT_UI1 (17), a byte array; the 8 further down is VT_BSTR. A
  // missing type gives a string as well.
  ASSERT_EQ(Read(0, 16, Long(8209), result), 0) << s().ErrorText();
  EXPECT_EQ(BytesOfResult(result), "0123456789abcdef");
  VariantClear(&result);
  ASSERT_EQ(Read(16, 3, Long(8), result), 0);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(WideToAnsi(result.bstrVal), "XYZ");
  VariantClear(&result);
  ASSERT_EQ(Read(10, 2, Missing(), result), 0);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(WideToAnsi(result.bstrVal), "ab");
  VariantClear(&result);
  // A count of 0 sends nothing and fires nothing.
  size_t events = s().sink.events.size();
  EXPECT_EQ(s()->RemoteRead(0, 0, 0, Missing(), &result), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(s().sink.events.size(), events);
  // Past the end: the server's end of file.
  EXPECT_EQ(Read(100, 4, Missing(), result), 30018);
  EXPECT_EQ(s().ErrorText(), "Server returned an error: End of file");
  // The file stays open after the failed read.
  ASSERT_EQ(Read(0, 1, Missing(), result), 0);
  EXPECT_EQ(WideToAnsi(result.bstrVal), "0");
  VariantClear(&result);
  EXPECT_EQ(s().Run([&] { return s()->RemoteClose(); }), 0);
}

TEST_P(RawAccess, WritesEveryDataKind) {
  std::string file = s().sshd().RootPath(tag_ + "write.bin");
  // Removes what an earlier run may have left, so the bytes checked below come from this test.
  unlink(file.c_str());
  ASSERT_EQ(Open(file, PermWrite | PermCreate | PermTruncate), 0) << s().ErrorText();
  LONG at = 0;
  auto write = [&](const VARIANT& data) {
    int code = s().Run([&] { return s()->RemoteWrite(data, at, 0); });
    // Each value gets its own 8-byte slot, so write number n, counted from 0, starts at n * 8. The
    // slot indexes below therefore depend on the order of the writes.
    at += 8;
    return code;
  };
  Text text(u"text");
  BSTR referenced = SysAllocString(u"ref");
  VARIANT byRefText;
  VariantInit(&byRefText);
  byRefText.vt = VT_BYREF | VT_BSTR;
  byRefText.pbstrVal = &referenced;
  VARIANT inner = Long(0x0A0B0C0D);
  VARIANT byRefVariant;
  VariantInit(&byRefVariant);
  byRefVariant.vt = VT_BYREF | VT_VARIANT;
  byRefVariant.pvarVal = &inner;
  Bytes bytes("\x01\x02\x03");
  VARIANT longs;
  VariantInit(&longs);
  longs.vt = VT_ARRAY | VT_I4;
  longs.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  static_cast<LONG*>(longs.parray->pvData)[0] = 0x11223344;
  static_cast<LONG*>(longs.parray->pvData)[1] = -1;

  EXPECT_EQ(write(Long(0x01020304)), 0) << s().ErrorText();
  EXPECT_EQ(write(host::I2(0x0506)), 0);
  EXPECT_EQ(write(host::UI1(0x07)), 0);
  // VARIANT_TRUE is -1, but one byte, 0xFF, is expected for it in slot 3.
  EXPECT_EQ(write(host::Bool(true)), 0);
  EXPECT_EQ(write(*text), 0);
  EXPECT_EQ(write(byRefText), 0);
  EXPECT_EQ(write(byRefVariant), 0);
  EXPECT_EQ(write(*bytes), 0);
  EXPECT_EQ(write(longs), 0);
  EXPECT_EQ(s().Run([&] { return s()->RemoteClose(); }), 0);

  std::string written = ReadLocal(file);
  auto slot = [&](int index, size_t length) { return written.substr(index * 8, length); };
  // Integers land low byte first: 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(slot(0, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(slot(1, 2), std::string("\x06\x05", 2));
  EXPECT_EQ(slot(2, 1), "\x07");
  EXPECT_EQ(slot(3, 1), "\xFF");
  EXPECT_EQ(slot(4, 4), "text");
  EXPECT_EQ(slot(5, 3), "ref");
  EXPECT_EQ(slot(6, 4), std::string("\x0D\x0C\x0B\x0A", 4));
  EXPECT_EQ(slot(7, 3), "\x01\x02\x03");
  // The ninth value starts at 8 * 8 = 64. Taking the rest of the file also proves that it ends
  // after the two 4-byte elements, at 72.
  EXPECT_EQ(written.substr(64), std::string("\x44\x33\x22\x11\xFF\xFF\xFF\xFF", 8));
  // The by-reference variants only borrow the string and the inner variant, so the string is freed
  // here once, through its owner.
  SysFreeString(referenced);
  VariantClear(&longs);
}

TEST_P(RawAccess, RefusalsAtTheCall) {
  VARIANT result;
  VariantInit(&result);
  // With no raw file open, reads and writes fail with 30046 from the call itself, which is why the
  // HRESULT is decoded directly and Run is not used.
  EXPECT_EQ(SftpSession::CodeOf(s()->RemoteRead(0, 0, 4, Missing(), &result)), 30046);
  EXPECT_EQ(SftpSession::CodeOf(s()->RemoteWrite(Long(1), 0, 0)), 30046);
  EXPECT_EQ(s()->RemoteClose(), S_OK);  // nothing open: nothing happens

  std::string file = s().sshd().WriteRootFile(tag_ + "refusals.bin", "x");
  ASSERT_EQ(Open(file, PermRead | PermWrite), 0);
  size_t events = s().sink.events.size();
  Text empty(u"");
  EXPECT_EQ(s()->RemoteWrite(*empty, 0, 0), S_OK);  // no bytes, no request
  EXPECT_EQ(s().sink.events.size(), events);
  // An unsupported single value gives 30047, while an array with unsupported elements gives 30009.
  EXPECT_EQ(SftpSession::CodeOf(s()->RemoteWrite(host::R8(1.5), 0, 0)), 30047);
  VARIANT doubles;
  VariantInit(&doubles);
  doubles.vt = VT_ARRAY | VT_R8;
  doubles.parray = SafeArrayCreateVector(VT_R8, 0, 2);
  EXPECT_EQ(SftpSession::CodeOf(s()->RemoteWrite(doubles, 0, 0)), 30009);
  VariantClear(&doubles);
  // Neither the empty write nor the refused ones changed the file.
  EXPECT_EQ(ReadLocal(file), "x");
  EXPECT_EQ(s().Run([&] { return s()->RemoteClose(); }), 0);
}

TEST_P(RawAccess, OpenRefusedByTheServer) {
  Text name(AnsiToWide(s().sshd().RootPath("no-such-dir/file")));
  EXPECT_EQ(s().Run([&] { return s()->RemoteOpen(name.Bstr(), PermRead); }), 30018);
  // The method reports 30018 for a server error in general; the server's own code 2 is SFTP's "no
  // such file".
  EXPECT_EQ(s().ServerErrorCode(), 2);
  // Nothing is open afterwards.
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(SftpSession::CodeOf(s()->RemoteRead(0, 0, 4, Missing(), &result)), 30046);
}

TEST_P(RawAccess, RawFileSurvivesOtherMethodsAndASecondOpen) {
  CaptureRemoteData();
  std::string first = s().sshd().WriteRootFile(tag_ + "first.bin", "first");
  std::string second = s().sshd().WriteRootFile(tag_ + "second.bin", "second");
  ASSERT_EQ(Open(first, PermRead), 0);
  // A whole-file transfer in between has its own handle.
  std::string local = LocalDir().Path(tag_ + "between.bin");
  auto l = Path(local), r = Path(second);
  ASSERT_EQ(s().Run([&] { return s()->GetFile(**l, **r); }), 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(local), "second");
  VARIANT result;
  ASSERT_EQ(Read(0, 5, Missing(), result), 0) << s().ErrorText();
  EXPECT_EQ(WideToAnsi(result.bstrVal), "first");
  VariantClear(&result);
  // Opening another file closes the first one first.
  ASSERT_EQ(Open(second, PermRead), 0);
  // Position 0 now yields the second file's content, so reads follow the latest open.
  ASSERT_EQ(Read(0, 6, Missing(), result), 0);
  EXPECT_EQ(WideToAnsi(result.bstrVal), "second");
  VariantClear(&result);
  EXPECT_EQ(s().Run([&] { return s()->RemoteClose(); }), 0);
}

TEST_P(RawAccess, AbortWhileAReadIsOutstandingClosesTheFile) {
  std::string file = s().sshd().WriteRootFile(tag_ + "abort.bin", "abcdef");
  ASSERT_EQ(Open(file, PermRead), 0);
  auto previous = s().sink.onEvent;
  // Installed after the open, so that only the read is aborted. The abort comes from inside the
  // event, while the read is still in progress.
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    if (id == DISPID_EVENT_StateChange && s().com.State() == AccessingRawFile) s()->Abort();
  };
  VARIANT result;
  EXPECT_EQ(Read(0, 3, Missing(), result), 30037);
  // The handler refers to this test's local variables, so it must be replaced before they go out
  // of scope.
  s().sink.onEvent = previous;
  VariantClear(&result);
  EXPECT_EQ(s().Count(DISPID_EVENT_RemoteData), 0u);
  // 30046 shows that the abort closed the file as well as ending the read.
  EXPECT_EQ(SftpSession::CodeOf(s()->RemoteRead(0, 0, 3, Missing(), &result)), 30046);
}

INSTANTIATE_TEST_SUITE_P(Modes, RawAccess, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

}  // namespace
}  // namespace bvk::test
