// The message loop: windows as numbered handles in one process-wide table, one posted-message
// queue per thread with an eventfd that wakes its owner, timers per (window, number), and the
// wait that folds the wake-up event, the thread's sockets and the nearest timer into one poll().
#include "bvk/loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// The socket layer's part of the wait (platform/socket.cpp): which of the thread's sockets to
// watch, what their readiness means, and forgetting them when the thread ends.
namespace bvk::socket_loop {
void CollectPolls(uint64_t thread, std::vector<pollfd>& fds);
void HandleReadiness(const pollfd* fds, size_t count);
void ForgetThread(uint64_t thread);
bool NotifiesWithin(uint64_t thread, UINT min, UINT max);
}  // namespace bvk::socket_loop

namespace {

using Clock = std::chrono::steady_clock;

// A period of 0 is raised to this, as the original platform does.
constexpr std::chrono::milliseconds kMinimumTimerPeriod{10};

struct Timer {
  HWND window;
  UINT_PTR number;
  std::chrono::milliseconds period;
  Clock::time_point due;
};

struct ThreadQueue {
  uint64_t thread = 0;
  int wakeFd = -1;  // eventfd; other threads write to it after posting
  std::mutex mutex;
  std::deque<MSG> posted;     // guarded by mutex
  std::vector<Timer> timers;  // guarded by mutex (a timer may be set from another thread)

  ~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
  }
};

struct WindowRecord {
  WNDPROC procedure;
  void* userData;
  std::shared_ptr<ThreadQueue> queue;
};

// Handles are numbers handed out once; a handle is never reused, so a stale handle cannot reach
// a newer window.
struct WindowTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, WindowRecord> windows;
  uintptr_t nextHandle = 1;
};

// Never destroyed: windows may still be touched by thread-exit clean-up after static
// destruction has begun.
WindowTable& Windows() {
  static WindowTable* table = new WindowTable;
  return *table;
}

std::atomic<uint64_t> nextThreadId{1};

uintptr_t HandleNumber(HWND window) { return reinterpret_cast<uintptr_t>(window); }

struct ThreadState {
  uint64_t id = nextThreadId.fetch_add(1);
  std::shared_ptr<ThreadQueue> queue;

  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  // A thread's windows and socket registrations end with the thread.
  ~ThreadState() {
    {
      WindowTable& table = Windows();
      std::lock_guard<std::mutex> lock(table.mutex);
      std::erase_if(table.windows,
                    [this](const auto& entry) { return entry.second.queue->thread == id; });
    }
    bvk::socket_loop::ForgetThread(id);
  }
};

thread_local ThreadState threadState;

// The thread's descriptor for other event loops: an epoll set over the wake-up event, the
// thread's sockets as the wait would poll them, and a timer descriptor armed for the nearest
// timer (or at once when a message is already queued).
struct LoopDescriptor {
  int epoll = -1;
  int timer = -1;
  std::unordered_map<int, uint32_t> watched;  // descriptor -> events, as last registered

  LoopDescriptor() = default;
  LoopDescriptor(const LoopDescriptor&) = delete;
  LoopDescriptor& operator=(const LoopDescriptor&) = delete;
  ~LoopDescriptor() {
    if (timer >= 0) close(timer);
    if (epoll >= 0) close(epoll);
  }

  bool Open() {
    if (epoll >= 0) return true;
    epoll = epoll_create1(EPOLL_CLOEXEC);
    timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll < 0 || timer < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = timer;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, timer, &event) == 0;
  }

  // A descriptor closed since the last call has left the set by itself, and its number may
  // now be another's: every wanted one is modified, or added when the set no longer has it.
  void Watch(int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
      epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Arms the timer descriptor `delay` from now; zero or less: at once (timerfd takes no zero).
  void Arm(std::optional<Clock::duration> delay) {
    uint64_t expirations;
    ssize_t got = read(timer, &expirations, sizeof expirations);  // clears a past expiry
    (void)got;
    itimerspec when{};
    if (delay) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*delay).count();
      if (ns < 1) ns = 1;
      when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    timerfd_settime(timer, 0, &when, nullptr);
  }
};

thread_local LoopDescriptor loopDescriptor;

ThreadQueue& CurrentQueue() {
  if (!threadState.queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->thread = threadState.id;
    queue->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    threadState.queue = std::move(queue);
  }
  return *threadState.queue;
}

std::shared_ptr<ThreadQueue> QueueOf(HWND window) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.windows.find(HandleNumber(window));
  if (found == table.windows.end()) return nullptr;
  return found->second.queue;
}

bool WindowExists(HWND window) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.windows.count(HandleNumber(window)) != 0;
}

void PostTo(ThreadQueue& queue, const MSG& message) {
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.posted.push_back(message);
  }
  // The owner looks at its queue before every wait, so only other threads need to wake it.
  if (queue.thread != threadState.id && queue.wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t written = write(queue.wakeFd, &one, sizeof one);
    (void)written;  // a full counter still wakes the owner
  }
}

struct Filter {
  HWND window;
  UINT min;
  UINT max;

  bool Number(UINT message) const {
    return (min == 0 && max == 0) || (message >= min && message <= max);
  }
  bool Matches(const MSG& message) const {
    return (window == nullptr || message.hwnd == window) && Number(message.message);
  }
  bool MatchesTimer(const Timer& timer) const {
    return (window == nullptr || timer.window == window) && Number(WM_TIMER);
  }
};

// Caller holds queue.mutex. The first due timer the filter lets through.
Timer* DueTimer(ThreadQueue& queue, const Filter& filter, Clock::time_point now) {
  Timer* earliest = nullptr;
  for (Timer& timer : queue.timers) {
    if (timer.due <= now && filter.MatchesTimer(timer) &&
        (earliest == nullptr || timer.due < earliest->due)) {
      earliest = &timer;
    }
  }
  return earliest;
}

// Posted messages first, in order; a message for a destroyed window is dropped as it comes up.
// WM_TIMER only when nothing else matches, one per due timer, and only with `timers`.
bool TakeMessage(ThreadQueue& queue, MSG* out, const Filter& filter, bool remove,
                 bool timers = true) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  for (auto it = queue.posted.begin(); it != queue.posted.end();) {
    if (!filter.Matches(*it)) {
      ++it;
      continue;
    }
    if (it->hwnd != nullptr && !WindowExists(it->hwnd)) {
      it = queue.posted.erase(it);
      continue;
    }
    *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  if (!timers) return false;
  Clock::time_point now = Clock::now();
  Timer* timer = DueTimer(queue, filter, now);
  if (timer == nullptr) return false;
  *out = MSG{timer->window, WM_TIMER, timer->number, 0};
  if (remove) timer->due = now + timer->period;
  return true;
}

bool SomethingWaiting(ThreadQueue& queue, const Filter& filter) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  for (const MSG& message : queue.posted) {
    if (filter.Matches(message)) return true;
  }
  return DueTimer(queue, filter, Clock::now()) != nullptr;
}

std::optional<Clock::time_point> NearestTimer(ThreadQueue& queue, const Filter& filter) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  std::optional<Clock::time_point> nearest;
  for (const Timer& timer : queue.timers) {
    if (filter.MatchesTimer(timer) && (!nearest || timer.due < *nearest)) nearest = timer.due;
  }
  return nearest;
}

// poll() time-out in whole milliseconds, rounded up so a timer is never woken for early.
int MillisecondsUntil(Clock::time_point when) {
  auto left = when - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

// One poll over the wake-up event and the thread's sockets; readiness becomes posted socket
// notifications. timeoutMs -1 waits without limit.
void PollOnce(ThreadQueue& queue, std::vector<pollfd>& fds, int timeoutMs) {
  int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready <= 0) return;  // time-out, or EINTR: the caller looks again
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    ssize_t got = read(queue.wakeFd, &count, sizeof count);
    (void)got;  // non-blocking: nothing to read is fine
  }
  bvk::socket_loop::HandleReadiness(fds.data() + 1, fds.size() - 1);
}

void CollectPolls(ThreadQueue& queue, std::vector<pollfd>& fds) {
  fds.clear();
  fds.push_back(pollfd{queue.wakeFd, POLLIN, 0});
  bvk::socket_loop::CollectPolls(queue.thread, fds);
}

int RefreshLoopDescriptor(ThreadQueue& queue) {
  LoopDescriptor& descriptor = loopDescriptor;
  if (!descriptor.Open()) return -1;
  // Other threads' posts are looked at below; a post after that wakes the descriptor again.
  uint64_t count;
  ssize_t got = read(queue.wakeFd, &count, sizeof count);
  (void)got;
  thread_local std::vector<pollfd> fds;
  CollectPolls(queue, fds);  // may post what needs no poll
  std::unordered_map<int, uint32_t> wanted;
  for (const pollfd& fd : fds) wanted[fd.fd] |= static_cast<uint32_t>(fd.events);
  for (const auto& [fd, events] : descriptor.watched) {
    if (wanted.count(fd) == 0) epoll_ctl(descriptor.epoll, EPOLL_CTL_DEL, fd, nullptr);
  }
  for (const auto& [fd, events] : wanted) descriptor.Watch(fd, events);
  descriptor.watched = std::move(wanted);
  // A message already queued makes no descriptor readable by itself; the timer stands in.
  const Filter any{nullptr, 0, 0};
  if (SomethingWaiting(queue, any)) {
    descriptor.Arm(Clock::duration::zero());
  } else if (std::optional<Clock::time_point> next = NearestTimer(queue, any)) {
    descriptor.Arm(*next - Clock::now());
  } else {
    descriptor.Arm(std::nullopt);
  }
  return descriptor.epoll;
}

bool WaitFor(ThreadQueue& queue, const Filter& filter, int timeoutMs) {
  std::optional<Clock::time_point> deadline;
  if (timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<pollfd> fds;
  for (;;) {
    CollectPolls(queue, fds);  // may already post what needs no poll
    if (SomethingWaiting(queue, filter)) return true;
    std::optional<Clock::time_point> wakeAt = NearestTimer(queue, filter);
    if (deadline && (!wakeAt || *deadline < *wakeAt)) wakeAt = deadline;
    PollOnce(queue, fds, wakeAt ? MillisecondsUntil(*wakeAt) : -1);
    if (SomethingWaiting(queue, filter)) return true;
    if (deadline && Clock::now() >= *deadline) return false;
  }
}

}  // namespace

extern "C" {

HWND BvkCreateWindow(WNDPROC procedure, void* userData) {
  if (procedure == nullptr) return nullptr;
  CurrentQueue();  // the window belongs to this thread's queue
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t handle = table.nextHandle++;
  table.windows.emplace(handle, WindowRecord{procedure, userData, threadState.queue});
  return reinterpret_cast<HWND>(handle);
}

BOOL BvkDestroyWindow(HWND window) {
  std::shared_ptr<ThreadQueue> queue;
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.windows.find(HandleNumber(window));
    if (found == table.windows.end()) return FALSE;
    queue = std::move(found->second.queue);
    table.windows.erase(found);
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  std::erase_if(queue->timers, [window](const Timer& timer) { return timer.window == window; });
  std::erase_if(queue->posted, [window](const MSG& message) { return message.hwnd == window; });
  return TRUE;
}

BOOL BvkIsWindow(HWND window) { return window != nullptr && WindowExists(window); }

void* BvkGetWindowUserData(HWND window) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.windows.find(HandleNumber(window));
  return found == table.windows.end() ? nullptr : found->second.userData;
}

void BvkSetWindowUserData(HWND window, void* userData) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.windows.find(HandleNumber(window));
  if (found != table.windows.end()) found->second.userData = userData;
}

LRESULT BvkDefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

uint64_t BvkGetWindowThreadId(HWND window) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  return queue ? queue->thread : 0;
}

uint64_t BvkGetCurrentThreadId(void) { return threadState.id; }

BOOL BvkPostMessage(HWND window, UINT message, WPARAM first, LPARAM second) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return FALSE;
  PostTo(*queue, MSG{window, message, first, second});
  return TRUE;
}

void BvkPostQuitMessage(int exitCode) {
  PostTo(CurrentQueue(), MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}

BOOL BvkPeekMessage(MSG* message, HWND window, UINT min, UINT max, UINT flags) {
  if (message == nullptr) return FALSE;
  ThreadQueue& queue = CurrentQueue();
  Filter filter{window, min, max};
  const bool remove = (flags & PM_REMOVE) != 0;
  // A posted message that matches is the first one whatever the sockets report now: what they
  // report is queued behind it.
  if (TakeMessage(queue, message, filter, remove, false)) return TRUE;
  // Hosts that only peek must still see their sockets' readiness, when it can match.
  if ((flags & BVK_PM_QUEUED_ONLY) == 0 &&
      bvk::socket_loop::NotifiesWithin(queue.thread, min, max)) {
    thread_local std::vector<pollfd> fds;
    CollectPolls(queue, fds);
    PollOnce(queue, fds, 0);
  }
  return TakeMessage(queue, message, filter, remove);
}

BOOL BvkGetMessage(MSG* message, HWND window, UINT min, UINT max) {
  if (message == nullptr) return FALSE;
  ThreadQueue& queue = CurrentQueue();
  Filter filter{window, min, max};
  for (;;) {
    if (BvkPeekMessage(message, window, min, max, PM_REMOVE)) {
      return message->message == WM_QUIT ? FALSE : TRUE;
    }
    WaitFor(queue, filter, BVK_INFINITE);
  }
}

LRESULT BvkDispatchMessage(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  WNDPROC procedure = nullptr;
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.windows.find(HandleNumber(message->hwnd));
    if (found == table.windows.end()) return 0;
    procedure = found->second.procedure;
  }
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL BvkWaitMessage(int timeoutMs) {
  return WaitFor(CurrentQueue(), Filter{nullptr, 0, 0}, timeoutMs < 0 ? -1 : timeoutMs) ? TRUE
                                                                                        : FALSE;
}

int BvkGetLoopDescriptor(void) { return RefreshLoopDescriptor(CurrentQueue()); }

UINT_PTR BvkSetTimer(HWND window, UINT_PTR number, UINT periodMs) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return 0;
  std::chrono::milliseconds period =
      std::max(std::chrono::milliseconds(periodMs), kMinimumTimerPeriod);
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    Clock::time_point due = Clock::now() + period;
    auto found = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
      return t.window == window && t.number == number;
    });
    if (found != queue->timers.end()) {
      found->period = period;
      found->due = due;
    } else {
      queue->timers.push_back(Timer{window, number, period, due});
    }
  }
  // A waiting owner must learn the new deadline.
  if (queue->thread != threadState.id && queue->wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t written = write(queue->wakeFd, &one, sizeof one);
    (void)written;
  }
  return number != 0 ? number : 1;
}

BOOL BvkKillTimer(HWND window, UINT_PTR number) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return FALSE;
  std::lock_guard<std::mutex> lock(queue->mutex);
  size_t removed = std::erase_if(queue->timers, [&](const Timer& timer) {
    return timer.window == window && timer.number == number;
  });
  return removed != 0 ? TRUE : FALSE;
}

}  // extern "C"
