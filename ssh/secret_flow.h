// Marks a value that is computed from secrets but public by design (the matrix seed rho of
// ML-KEM, the verdict that a random sntrup761 g was not invertible and is drawn again). The
// constant-time check (tests/secret_flow) compiles the post-quantum code with
// BVK_SECRET_FLOW_CHECK and runs it under valgrind's memcheck with every secret marked
// undefined: a branch or a memory index on a secret is then reported, while what passes
// through here is known to be public. Every other build compiles it away.
#pragma once

#if defined(BVK_SECRET_FLOW_CHECK)
#include <valgrind/memcheck.h>
#define BVK_DECLASSIFY(address, length) VALGRIND_MAKE_MEM_DEFINED(address, length)
#else
#define BVK_DECLASSIFY(address, length) ((void)(address), (void)(length))
#endif
