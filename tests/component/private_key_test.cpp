// The PrivateKey property: which variants it takes, what it stores, how it reads back.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "base/byte_buffer.h"
#include "component/errors.h"
#include "tests/component/component_host.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

using test::PrintTo;

constexpr char kKeyText[] =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIB\xc3\xa4\n";  // with a non-ASCII byte

SAFEARRAY* ByteArray(std::string_view bytes, VARTYPE type = VT_UI1) {
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
  SafeArrayUnaccessData(array);
  return array;
}

enum class ReadBack { Missing, Text, Bytes, Unchanged };

struct KeyCase {
  const char* name;
  std::function<void(VARIANT&)> make;  // fills the variant (it is cleared afterwards)
  HRESULT result;
  ReadBack readBack;
  std::string stored{};  // the bytes the key holds afterwards
};

BSTR g_text = nullptr;  // the target of the by-reference text case
SAFEARRAY* g_array = nullptr;
IDispatch* g_noObject = nullptr;
RecordingSink g_keyObject;  // an automation object without a key-export interface

const KeyCase kCases[] = {
    {"Empty", [](VARIANT&) {}, S_OK, ReadBack::Missing},
    {"MissingArgument", [](VARIANT& v) { v = Missing(); }, S_OK, ReadBack::Missing},
    {"PlainInterfaceObject",
     [](VARIANT& v) {
       v.vt = VT_UNKNOWN;
       v.punkVal = nullptr;
     },
     S_OK, ReadBack::Missing},
    {"Text",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       v.bstrVal = AllocBstrFromAnsi(kKeyText);
     },
     S_OK, ReadBack::Text, kKeyText},
    {"TextByReference",
     [](VARIANT& v) {
       g_text = AllocBstrFromAnsi(kKeyText);
       v.vt = VT_BYREF | VT_BSTR;
       v.pbstrVal = &g_text;
     },
     S_OK, ReadBack::Text, kKeyText},
    {"NullText",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       v.bstrVal = nullptr;
     },
     S_OK, ReadBack::Missing},
    {"ByteArray",
     [](VARIANT& v) {
       v.vt = VT_ARRAY | VT_UI1;
       v.parray = ByteArray(std::string("\0\0\0\7ssh-rsa\xff", 12));
     },
     S_OK, ReadBack::Bytes, std::string("\0\0\0\7ssh-rsa\xff", 12)},
    {"ByteArrayByReference",
     [](VARIANT& v) {
       g_array = ByteArray("key");
       v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
       v.pparray = &g_array;
     },
     S_OK, ReadBack::Bytes, "key"},
    {"NullArray",
     [](VARIANT& v) {
       v.vt = VT_ARRAY | VT_UI1;
       v.parray = nullptr;
     },
     S_OK, ReadBack::Missing},
    {"NullObject",
     [](VARIANT& v) {
       v.vt = VT_BYREF | VT_DISPATCH;
       v.ppdispVal = &g_noObject;
     },
     S_OK, ReadBack::Missing},
    {"ObjectWithoutKeyExport",
     [](VARIANT& v) {
       v.vt = VT_DISPATCH;
       v.pdispVal = &g_keyObject;
       g_keyObject.AddRef();
     },
     ErrorStatus(30034), ReadBack::Unchanged},
    {"Number", [](VARIANT& v) { v = Long(5); }, ErrorStatus(30034), ReadBack::Unchanged},
    {"ArrayOfLongs",
     [](VARIANT& v) {
       v.vt = VT_ARRAY | VT_I4;
       v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
     },
     ErrorStatus(30034), ReadBack::Unchanged},
};

class PrivateKeyProperty : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PrivateKeyProperty, StoresWhatItTakes) {
  const KeyCase& c = GetParam();
  ComponentRef com;
  // A key is stored first, so that a clearing value visibly clears it and a refused one
  // visibly keeps it.
  Text previous(u"previous key");
  ASSERT_EQ(com->put_PrivateKey(*previous), S_OK);

  VARIANT value;
  VariantInit(&value);
  c.make(value);
  EXPECT_EQ(com->put_PrivateKey(value), c.result);
  if (value.vt == (VT_BYREF | VT_BSTR)) {
    SysFreeString(g_text);
    g_text = nullptr;
  } else if (value.vt == (VT_BYREF | VT_ARRAY | VT_UI1)) {
    SafeArrayDestroy(g_array);
    g_array = nullptr;
  } else if ((value.vt & VT_BYREF) == 0) {
    VariantClear(&value);
  }

  VARIANT read;
  VariantInit(&read);
  ASSERT_EQ(com->get_PrivateKey(&read), S_OK);
  std::string_view stored = com.Inside().PrivateKeyMaterial().View();
  switch (c.readBack) {
    case ReadBack::Missing:
      EXPECT_EQ(read.vt, VT_ERROR);
      EXPECT_EQ(stored.size(), 0u);
      break;
    case ReadBack::Text:
      ASSERT_EQ(read.vt, VT_BSTR);
      EXPECT_EQ(Ansi(read.bstrVal), c.stored);
      EXPECT_EQ(stored, c.stored);
      break;
    case ReadBack::Bytes: {
      ASSERT_EQ(read.vt, VT_ARRAY | VT_UI1);
      void* data = nullptr;
      ASSERT_EQ(SafeArrayAccessData(read.parray, &data), S_OK);
      std::string bytes(static_cast<const char*>(data), read.parray->rgsabound[0].cElements);
      SafeArrayUnaccessData(read.parray);
      EXPECT_EQ(bytes, c.stored);
      EXPECT_EQ(stored, c.stored);
      break;
    }
    case ReadBack::Unchanged:
      ASSERT_EQ(read.vt, VT_BSTR);
      EXPECT_EQ(Ansi(read.bstrVal), "previous key");
      EXPECT_EQ(com.LastError(), 30034);
      break;
  }
  VariantClear(&read);
}

INSTANTIATE_TEST_SUITE_P(Variants, PrivateKeyProperty, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
