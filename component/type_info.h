// Type information for the type library bvkSFTPCOMLib, built from the same member tables that
// late binding uses: ITypeInfo for the component's interfaces, its event interface, the item
// interfaces and the three classes, and the library object that holds them.
#pragma once

#include "bvk/automation.h"

namespace bvk {

// The description of the interface or class `guid`, with a reference added for the caller;
// TYPE_E_ELEMENTNOTFOUND for identifiers the library does not hold.
HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info);

// What IDispatch::GetTypeInfo answers for an object whose dispatch interface is `iid`.
HRESULT DispatchTypeInfo(REFIID iid, UINT index, ITypeInfo** info);

// The library object (DllGetTypeLib).
HRESULT GetTypeLibrary(ITypeLib** library);

}  // namespace bvk
