// What the module's entry points need from the component and the item objects.
#pragma once

#include "bvk/automation.h"

namespace bvk {

// Creates a bvkSFTPCom, alone or aggregated inside `outer` (then iid must be IID_IUnknown),
// and answers the interface `iid` of it.
HRESULT CreateComponentInstance(IUnknown* outer, REFIID iid, void** object);

// Every object the module creates holds a lock of the module while it exists; so does
// IClassFactory::LockServer(TRUE). DllCanUnloadNow answers S_OK only at a count of 0.
void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

}  // namespace bvk
