// Directory item objects as the listing code builds them and a host reads them: early-bound,
// late-bound and through the enumerator.
#include "component/sftp_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/component_factory.h"
#include "tests/support/host_variant.h"

namespace {

using bvk::SftpItem;
using bvk::SftpItems;
using bvk::host::Call;
using bvk::host::I4;
using bvk::host::Text;

// A batch as the listing code makes it; the test holds the one reference.
SftpItems* MakeBatch(const std::vector<std::u16string>& names) {
  SftpItems* items = nullptr;
  EXPECT_EQ(S_OK, SftpItems::Create(&items));
  for (const std::u16string& name : names) {
    // The batch takes over the creating reference in Append: nothing here releases the item, yet
    // the lock count is back to its start once the batch is gone. A Release added in this loop
    // would free an item the batch still lists.
    SftpItem* item = nullptr;
    EXPECT_EQ(S_OK, SftpItem::Create(&item));
    item->name = name;
    // Shaped like one line of a long directory listing, with the name at its end.
    item->additionalName = u"-rw-r--r--    1 0 0 0 Jan  1 00:00 " + name;
    EXPECT_EQ(S_OK, items->Append(item));
  }
  return items;
}

// Reads the name through ISftpItem, the way an early-bound host would. The variant keeps its own
// reference, since only the one gained from QueryInterface is released here; the caller must still
// call VariantClear on it.
std::string NameOf(const VARIANT& v) {
  EXPECT_EQ(VT_DISPATCH, v.vt);
  ISftpItem* item = nullptr;
  EXPECT_EQ(S_OK, v.pdispVal->QueryInterface(IID_ISftpItem, reinterpret_cast<void**>(&item)));
  BSTR name = nullptr;
  item->get_Name(&name);
  item->Release();
  std::string text = Text(name);
  SysFreeString(name);
  return text;
}

// Hands the caller one enumerator reference to release. The IUnknown from get__NewEnum is let go
// as soon as QueryInterface has added a reference of its own.
IEnumVARIANT* EnumeratorOf(SftpItems* items) {
  IUnknown* unknown = nullptr;
  EXPECT_EQ(S_OK, items->get__NewEnum(&unknown));
  IEnumVARIANT* enumerator = nullptr;
  EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator)));
  unknown->Release();
  return enumerator;
}

// Names the enumerator yields from where it stands, one Next at a time.
std::vector<std::string> Drain(IEnumVARIANT* enumerator) {
  std::vector<std::string> names;
  // The bound keeps an enumerator that never reports its end from hanging the run; batches here
  // have at most three entries.
  for (int guard = 0; guard < 100; ++guard) {
    VARIANT v;
    // Starts at a count Next(1) cannot deliver, so both the 1 of a hit and the 0 at the end must
    // have been written by the call.
    ULONG fetched = 99;
    HRESULT hr = enumerator->Next(1, &v, &fetched);
    if (hr != S_OK) {
      EXPECT_EQ(S_FALSE, hr);
      EXPECT_EQ(0u, fetched);
      break;
    }
    EXPECT_EQ(1u, fetched);
    names.push_back(NameOf(v));
    VariantClear(&v);
  }
  return names;
}

// Checks every test for leaked references. Each batch, item and enumerator holds a module lock
// while it lives, so one missing Release leaves the count above the value taken in SetUp and fails
// the test in TearDown.
class SftpItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { locksBefore = bvk::ModuleLockCount(); }
  void TearDown() override { EXPECT_EQ(locksBefore, bvk::ModuleLockCount()); }
  long locksBefore = 0;
};

TEST_F(SftpItemsTest, ABatchCountsAndIndexesItsEntries) {
  SftpItems* items = MakeBatch({u"a.txt", u"b.txt", u"c.txt"});
  SHORT count = 0;
  EXPECT_EQ(S_OK, items->get_Count(&count));
  EXPECT_EQ(3, count);

  // Indexes count from zero: with three entries 0 and 2 are the two ends, while 3 and -1 fall just
  // outside them and must leave the result null.
  struct Case {
    SHORT index;
    HRESULT expected;
    std::string name;
  } cases[] = {
      {0, S_OK, "a.txt"},
      {2, S_OK, "c.txt"},
      {3, E_INVALIDARG, ""},
      {-1, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    ISftpItem* item = nullptr;
    EXPECT_EQ(c.expected, items->get_Item(c.index, &item)) << c.index;
    if (c.expected != S_OK) {
      EXPECT_EQ(nullptr, item);
      continue;
    }
    BSTR name = nullptr;
    item->get_Name(&name);
    EXPECT_EQ(c.name, Text(name));
    SysFreeString(name);
    item->Release();
  }
  EXPECT_EQ(S_OK, items->get_Item(1, nullptr));  // no place for the result: nothing else
  items->Release();
}

TEST_F(SftpItemsTest, AnItemReadsBackItsFieldsAndSplitsLargeSizes) {
  SftpItem* item = nullptr;
  ASSERT_EQ(S_OK, SftpItem::Create(&item));
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, item->get_Name(&text));
  EXPECT_EQ(0u, SysStringLen(text));  // a fresh item: empty texts, zero numbers
  SysFreeString(text);

  // The 64-bit size is read as two signed 32-bit halves. 4294967295 has all low bits set, so its
  // low half reads as -1 with a high half of 0; 4294967301 is one full 4294967296 plus 5, giving
  // high 1 and low 5. A host must treat the low half as unsigned when it joins them.
  struct Case {
    ULONGLONG size;
    LONG lo;
    LONG hi;
  } cases[] = {
      {0, 0, 0},
      {4294967295ull, -1, 0},
      {4294967296ull + 5, 5, 1},
      {0x123456789ABCull, LONG(0x56789ABCu), 0x1234},
  };
  for (const Case& c : cases) {
    item->SetSize(c.size);
    // Both start at 7, which no case expects, so a getter that leaves its result unwritten fails.
    LONG lo = 7, hi = 7;
    EXPECT_EQ(S_OK, item->get_SizeLo(&lo));
    EXPECT_EQ(S_OK, item->get_SizeHi(&hi));
    EXPECT_EQ(c.lo, lo) << c.size;
    EXPECT_EQ(c.hi, hi) << c.size;
  }

  item->uid = 1000;
  item->gid = 100;
  // Octal, as file modes are written: a regular file with rw-r--r--, 33188 in decimal.
  item->permissions = 0100644;
  // A DATE counts days, with the time of day as the fraction: .25 is 06:00 and .75 is 18:00. The
  // two times differ so that swapped getters would show.
  item->accessTime = 45000.25;
  item->modificationTime = 44000.75;
  LONG value = 0;
  DATE date = 0;
  item->get_Uid(&value);
  EXPECT_EQ(1000, value);
  item->get_Gid(&value);
  EXPECT_EQ(100, value);
  item->get_Permissions(&value);
  EXPECT_EQ(0100644, value);
  item->get_AccessTime(&date);
  EXPECT_DOUBLE_EQ(45000.25, date);
  item->get_ModificationTime(&date);
  EXPECT_DOUBLE_EQ(44000.75, date);
  item->Release();
}

TEST_F(SftpItemsTest, AnEmptyBatchEnumeratesNothing) {
  SftpItems* items = MakeBatch({});
  // Count and fetched start at 9 so that the expected zeros must come from the calls.
  SHORT count = 9;
  items->get_Count(&count);
  EXPECT_EQ(0, count);
  IEnumVARIANT* enumerator = EnumeratorOf(items);
  VARIANT v;
  VariantInit(&v);
  ULONG fetched = 9;
  EXPECT_EQ(S_FALSE, enumerator->Next(1, &v, &fetched));
  EXPECT_EQ(0u, fetched);
  // With nothing delivered the slot stays VT_EMPTY, so a host that clears it anyway releases
  // nothing.
  EXPECT_EQ(VT_EMPTY, v.vt);
  enumerator->Release();
  items->Release();
}

TEST_F(SftpItemsTest, EnumeratingSurvivesTheReleaseOfTheBatch) {
  SftpItems* items = MakeBatch({u"one", u"two", u"three"});
  IEnumVARIANT* enumerator = EnumeratorOf(items);
  VARIANT first;
  ASSERT_EQ(S_OK, enumerator->Next(1, &first, nullptr));  // one item needs no count place
  EXPECT_EQ("one", NameOf(first));
  VariantClear(&first);
  // The enumerator must keep the items alive by itself from here on. It also keeps its place: one
  // entry has been taken, so two and three remain.
  items->Release();
  EXPECT_EQ((std::vector<std::string>{"two", "three"}), Drain(enumerator));
  enumerator->Release();
}

TEST_F(SftpItemsTest, NextDeliversUpToTheCountAsked) {
  SftpItems* items = MakeBatch({u"a", u"b", u"c"});
  IEnumVARIANT* enumerator = EnumeratorOf(items);
  VARIANT got[4];
  ULONG fetched = 0;
  EXPECT_EQ(S_OK, enumerator->Next(2, got, &fetched));
  EXPECT_EQ(2u, fetched);
  EXPECT_EQ("a", NameOf(got[0]));
  EXPECT_EQ("b", NameOf(got[1]));
  // Four are asked for with one left: the call delivers that one, reports 1 in the count and
  // answers S_FALSE. A host must therefore use the count, not the status, to know which slots to
  // read and clear.
  EXPECT_EQ(S_FALSE, enumerator->Next(4, got + 2, &fetched));
  EXPECT_EQ(1u, fetched);
  EXPECT_EQ("c", NameOf(got[2]));
  for (int i = 0; i < 3; ++i) VariantClear(&got[i]);

  EXPECT_EQ(E_POINTER, enumerator->Next(2, got, nullptr));  // a count place is needed past one
  EXPECT_EQ(E_POINTER, enumerator->Next(1, nullptr, &fetched));
  enumerator->Release();
  items->Release();
}

TEST_F(SftpItemsTest, SkipResetAndCloneMoveAsTheyShould) {
  SftpItems* items = MakeBatch({u"a", u"b", u"c"});
  // Skip answers S_OK only while an entry is left to read. Of three entries, skipping 1 and 1
  // leaves c and gives S_OK, while 2 and 1 leaves none and gives S_FALSE. 4000000000 does not fit
  // a signed 32-bit number, so a position kept as one would turn negative instead of stopping at
  // the end.
  struct Case {
    std::vector<ULONG> skips;  // from the start
    HRESULT last;
    std::vector<std::string> rest;
  } cases[] = {
      {{0}, S_OK, {"a", "b", "c"}}, {{1}, S_OK, {"b", "c"}},
      {{1, 1}, S_OK, {"c"}},        {{3}, S_FALSE, {}},  // to the end exactly
      {{2, 1}, S_FALSE, {}},        {{4000000000u}, S_FALSE, {}},
  };
  for (const Case& c : cases) {
    IEnumVARIANT* enumerator = EnumeratorOf(items);
    // Begins as a failure, so a case without any skip could not pass unnoticed.
    HRESULT hr = E_FAIL;
    for (ULONG n : c.skips) hr = enumerator->Skip(n);
    EXPECT_EQ(c.last, hr) << c.skips[0];
    EXPECT_EQ(c.rest, Drain(enumerator)) << c.skips[0];
    // Drain has left the enumerator at its end, so this also shows that Reset works from there.
    EXPECT_EQ(S_OK, enumerator->Reset());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Drain(enumerator));
    enumerator->Release();
  }

  // A clone starts where its source stands and moves on its own.
  IEnumVARIANT* source = EnumeratorOf(items);
  source->Skip(1);
  IEnumVARIANT* clone = nullptr;
  ASSERT_EQ(S_OK, source->Clone(&clone));
  // Batch and source are both released before the clone is used, so the clone has to hold the
  // items itself.
  items->Release();
  source->Release();
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), Drain(clone));
  clone->Reset();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Drain(clone));
  EXPECT_EQ(E_POINTER, clone->Clone(nullptr));
  clone->Release();
}

TEST_F(SftpItemsTest, ObjectsAnswerTheirInterfacesOnly) {
  SftpItems* items = MakeBatch({u"a"});
  ISftpItem* item = nullptr;
  items->get_Item(0, &item);
  IEnumVARIANT* enumerator = EnumeratorOf(items);
  // Naming one interface gives the table a single path to IUnknown, whatever else the class
  // derives from.
  ISftpItems* batch = items;

  struct Case {
    const char* what;
    IUnknown* object;
    const IID* iid;
    bool answered;
  } cases[] = {
      {"item IUnknown", item, &IID_IUnknown, true},
      {"item IDispatch", item, &IID_IDispatch, true},
      {"item ISftpItem", item, &IID_ISftpItem, true},
      {"item ISupportErrorInfo", item, &IID_ISupportErrorInfo, true},
      {"item ISftpItems", item, &IID_ISftpItems, false},
      {"item IEnumVARIANT", item, &IID_IEnumVARIANT, false},
      {"items IDispatch", batch, &IID_IDispatch, true},
      {"items ISftpItems", batch, &IID_ISftpItems, true},
      {"items ISupportErrorInfo", batch, &IID_ISupportErrorInfo, true},
      {"items ISftpItem", batch, &IID_ISftpItem, false},
      {"items IProvideClassInfo", batch, &IID_IProvideClassInfo, false},
      {"enumerator IEnumVARIANT", enumerator, &IID_IEnumVARIANT, true},
      {"enumerator IDispatch", enumerator, &IID_IDispatch, false},
      {"enumerator ISupportErrorInfo", enumerator, &IID_ISupportErrorInfo, false},
  };
  for (const Case& c : cases) {
    // Starts as a non-null marker that is never dereferenced: a refused QueryInterface must
    // overwrite it with null, as COM requires.
    void* answer = reinterpret_cast<void*>(1);
    HRESULT hr = c.object->QueryInterface(*c.iid, &answer);
    EXPECT_EQ(c.answered ? S_OK : E_NOINTERFACE, hr) << c.what;
    if (!c.answered) {
      EXPECT_EQ(nullptr, answer) << c.what;
      continue;
    }
    // Every interface leads back to the same identity.
    IUnknown* identity = nullptr;
    // The cast holds for any interface answered, since each COM interface begins with the IUnknown
    // methods. Identity is compared by raw pointer, which COM guarantees only for pointers
    // obtained by asking for IID_IUnknown; hence the second query on the object itself.
    static_cast<IUnknown*>(answer)->QueryInterface(IID_IUnknown,
                                                   reinterpret_cast<void**>(&identity));
    IUnknown* expected = nullptr;
    c.object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&expected));
    EXPECT_EQ(expected, identity) << c.what;
    identity->Release();
    expected->Release();
    static_cast<IUnknown*>(answer)->Release();
  }

  // Rich error information is promised for an object's own interface alone: the item says no for
  // the collection's interface, and the batch says no even for IDispatch, which it does implement.
  struct ErrorInfoCase {
    const char* what;
    IUnknown* object;
    const IID* iid;
    HRESULT expected;
  } errorCases[] = {
      {"item", item, &IID_ISftpItem, S_OK},
      {"item for the collection", item, &IID_ISftpItems, S_FALSE},
      {"items", batch, &IID_ISftpItems, S_OK},
      {"items for IDispatch", batch, &IID_IDispatch, S_FALSE},
  };
  for (const ErrorInfoCase& c : errorCases) {
    ISupportErrorInfo* support = nullptr;
    c.object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    EXPECT_EQ(c.expected, support->InterfaceSupportsErrorInfo(*c.iid)) << c.what;
    support->Release();
  }
  enumerator->Release();
  item->Release();
  items->Release();
}

TEST_F(SftpItemsTest, HostsReadTheBatchLateBound) {
  SftpItems* items = MakeBatch({u"first", u"second"});
  // Three times 4294967296 plus 10, so the high half read late bound below must be 3. At lends the
  // item without a reference to release.
  items->At(1)->SetSize(4294967296ull * 3 + 10);
  IDispatch* batch = items;

  // Written in lower case because name lookup ignores case, and kept in a string of its own
  // because GetIDsOfNames takes pointers to writable text.
  std::u16string countName = u"count";
  LPOLESTR names[] = {countName.data()};
  DISPID id = 99;
  ASSERT_EQ(S_OK, batch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  EXPECT_EQ(DISPID_SftpItems_Count, id);
  // The interface argument is reserved and must be IID_NULL; anything else is refused even when
  // the name is known.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            batch->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id));

  Call none;
  VARIANT result;
  // Script hosts often cannot tell a call from a property read and pass both flags together, so
  // the getter has to accept the pair.
  ASSERT_EQ(S_OK, batch->Invoke(DISPID_SftpItems_Count, IID_NULL, LOCALE_USER_DEFAULT,
                                DISPATCH_METHOD | DISPATCH_PROPERTYGET, none.Params(), &result,
                                nullptr, nullptr));
  EXPECT_EQ(VT_I2, result.vt);
  EXPECT_EQ(2, result.iVal);

  // The default member with an index, as `items(1)` reads in a script host.
  Call index;
  index.Arg(I4(1));
  ASSERT_EQ(S_OK, batch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                DISPATCH_METHOD | DISPATCH_PROPERTYGET, index.Params(), &result,
                                nullptr, nullptr));
  ASSERT_EQ(VT_DISPATCH, result.vt);
  // Borrowed from result, which holds the only reference taken here: result must not be cleared or
  // reused until the last call through this pointer.
  IDispatch* second = result.pdispVal;
  VARIANT size;
  ASSERT_EQ(S_OK, second->Invoke(DISPID_SftpItem_SizeHi, IID_NULL, LOCALE_USER_DEFAULT,
                                 DISPATCH_PROPERTYGET, none.Params(), &size, nullptr, nullptr));
  EXPECT_EQ(VT_I4, size.vt);
  EXPECT_EQ(3, size.lVal);
  // The item's own default member is its name. The size read before was a plain VT_I4, so its
  // variant can be reused without clearing.
  ASSERT_EQ(S_OK, second->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                 none.Params(), &size, nullptr, nullptr));
  EXPECT_EQ("second", Text(size.bstrVal));
  VariantClear(&size);
  VariantClear(&result);

  // Out of range: E_INVALIDARG as it is, not an exception, even with an EXCEPINFO given.
  Call beyond;
  beyond.Arg(I4(2));
  EXCEPINFO exception{};
  EXPECT_EQ(E_INVALIDARG,
            batch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                          beyond.Params(), &result, &exception, nullptr));

  // _NewEnum, as a for-each loop asks for it.
  ASSERT_EQ(S_OK, batch->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                DISPATCH_METHOD | DISPATCH_PROPERTYGET, none.Params(), &result,
                                nullptr, nullptr));
  ASSERT_EQ(VT_UNKNOWN, result.vt);
  IEnumVARIANT* enumerator = nullptr;
  ASSERT_EQ(S_OK, result.punkVal->QueryInterface(IID_IEnumVARIANT,
                                                 reinterpret_cast<void**>(&enumerator)));
  // The enumerator has its own reference by now, so the variant's can go, and the batch after it,
  // before the names are read.
  VariantClear(&result);
  items->Release();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), Drain(enumerator));
  enumerator->Release();
}

TEST_F(SftpItemsTest, EveryObjectHoldsAModuleLockWhileItLives) {
  SftpItems* items = MakeBatch({u"a", u"b"});
  // One lock for the batch and one for each of its two items. The enumerator adds a fourth;
  // releasing the batch then takes away only the batch's own, leaving the enumerator and the two
  // items it holds.
  EXPECT_EQ(locksBefore + 3, bvk::ModuleLockCount());
  IEnumVARIANT* enumerator = EnumeratorOf(items);
  EXPECT_EQ(locksBefore + 4, bvk::ModuleLockCount());
  items->Release();  // the items live on in the enumerator
  EXPECT_EQ(locksBefore + 3, bvk::ModuleLockCount());
  enumerator->Release();
}

}  // namespace
