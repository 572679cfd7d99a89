// The message loop that hosts and the component share: invisible windows, posted messages,
// timers and waits. One loop per thread; a window belongs to the thread that created it and
// receives only messages posted to it. Waiting is one poll() over the thread's wake-up event,
// its registered sockets and the nearest timer deadline; there are no worker threads.
#pragma once

#include <stdint.h>

#include "bvk/automation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BvkWindowHandle* BVK_HWND;  // an opaque number, never dereferenced
#ifndef BVK_NO_SHORT_NAMES
typedef BVK_HWND HWND;
#endif
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef LRESULT (*WNDPROC)(BVK_HWND window, UINT message, WPARAM first, LPARAM second);

typedef struct tagMSG {
  BVK_HWND hwnd;  // null for thread messages (WM_QUIT)
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
} BVK_MSG;
#ifndef BVK_NO_SHORT_NAMES
typedef BVK_MSG MSG;
#endif

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113  // 275
#define WM_USER 0x0400   // 1024

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
// With PM_REMOVE or alone: take only what is queued already, without asking the sockets. For
// code that has just waited and now empties the queue; a plain peek asks them each time.
#define BVK_PM_QUEUED_ONLY 0x0100

#define BVK_INFINITE (-1)

// Windows. A window lives until BvkDestroyWindow; messages still queued for a destroyed window
// are dropped when they come up. The user-data slot starts as `userData`.
BVK_API BVK_HWND BvkCreateWindow(WNDPROC procedure, void* userData);
BVK_API BVK_BOOL BvkDestroyWindow(BVK_HWND window);
BVK_API BVK_BOOL BvkIsWindow(BVK_HWND window);
BVK_API void* BvkGetWindowUserData(BVK_HWND window);
BVK_API void BvkSetWindowUserData(BVK_HWND window, void* userData);
// What a window procedure returns for messages it does not handle (0).
BVK_API LRESULT BvkDefWindowProc(BVK_HWND window, UINT message, WPARAM first, LPARAM second);
// The thread that owns a window (0 for no window) and the calling thread.
BVK_API uint64_t BvkGetWindowThreadId(BVK_HWND window);
BVK_API uint64_t BvkGetCurrentThreadId(void);

// Posting: safe from any thread; wakes the owner's wait. Fails for a destroyed window.
BVK_API BVK_BOOL BvkPostMessage(BVK_HWND window, UINT message, WPARAM first, LPARAM second);
// Posts WM_QUIT (wParam = exitCode) to the calling thread's queue.
BVK_API void BvkPostQuitMessage(int exitCode);

// Taking messages from the calling thread's queue. `window` null means any window of the
// thread (and thread messages); min = max = 0 means every message number. Posted messages come
// first, in the order they were posted; WM_TIMER is produced only when no other matching
// message waits. Peeking also turns socket readiness into socket notifications.
BVK_API BVK_BOOL BvkPeekMessage(BVK_MSG* message, BVK_HWND window, UINT min, UINT max, UINT flags);
// Waits for the next message; returns 0 for WM_QUIT, 1 otherwise.
BVK_API BVK_BOOL BvkGetMessage(BVK_MSG* message, BVK_HWND window, UINT min, UINT max);
// Calls the window's procedure; a message for a destroyed window or without a window is
// dropped and yields 0.
BVK_API LRESULT BvkDispatchMessage(const BVK_MSG* message);
// Waits until a message (or a due timer) is waiting, or until timeoutMs passes
// (BVK_INFINITE: no limit). Returns 1 when something is waiting, 0 on time-out.
BVK_API BVK_BOOL BvkWaitMessage(int timeoutMs);

// Timers per (window, number). Starting an existing timer restarts it with the new period; a
// period of 0 is raised to 10 ms. At most one WM_TIMER is pending per timer; wParam is the
// timer number.
BVK_API UINT_PTR BvkSetTimer(BVK_HWND window, UINT_PTR number, UINT periodMs);
BVK_API BVK_BOOL BvkKillTimer(BVK_HWND window, UINT_PTR number);

// A descriptor for another event loop (epoll, libuv, GLib, asyncio): readable, level-triggered,
// while the calling thread's loop has work — a posted message, a socket that is ready, a timer
// that is due. Each call brings it up to date with the thread's sockets and nearest timer: call
// it again after dispatching what was waiting. The thread owns it; it closes when the thread
// ends. -1 when it cannot be made.
BVK_API int BvkGetLoopDescriptor(void);

#ifdef __cplusplus
}
#endif
