// Late binding from the member tables: every interface's members (name, DISPID, kind, argument
// types, optional arguments and their defaults) stand in one table; GetIDsOfNames
// (case-insensitive) and Invoke work from it and call the interface's own member functions.
// The component answers from the table of IbvkSFTPCom, then from that of IbvkSFTPCom2's newer
// members.
#pragma once

#include "bvk/automation.h"
#include "bvkSFTP.h"

namespace bvk {

HRESULT ComponentGetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
HRESULT ComponentInvoke(IbvkSFTPCom2* target, DISPID id, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argError);

}  // namespace bvk
