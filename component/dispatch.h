// Late binding from the member tables: every interface's members (name, DISPID, kind, argument
// types, optional arguments and their defaults) stand in one table; GetIDsOfNames
// (case-insensitive) and Invoke work from it and call the interface's own member functions.
#pragma once

#include "bvk/automation.h"
#include "bvkSFTP.h"

namespace bvk {

HRESULT ComponentGetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
HRESULT ComponentInvoke(IbvkSFTPCom* target, DISPID id, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argError);

}  // namespace bvk
