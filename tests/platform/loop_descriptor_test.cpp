// The loop's descriptor for other event loops: readable exactly while the thread has work
// (a posted message, a due timer, a ready socket), quiet once that work is done.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bvk/loop.h"
#include "bvk/socket.h"

namespace {

bool Readable(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, waitMs) == 1 && (p.revents & POLLIN) != 0;
}

LRESULT Ignore(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Dispatches what waits, then brings the descriptor up to date, as a host's handler does.
void Process() {
  MSG message;
  for (int i = 0; i < 1000 && BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
    BvkDispatchMessage(&message);
  }
  BvkGetLoopDescriptor();
}

TEST(LoopDescriptor, ReadableWhileWorkWaitsAndQuietAfterIt) {
  std::thread([] {  // a thread of its own: a fresh queue
    HWND window = BvkCreateWindow(&Ignore, nullptr);
    const int fd = BvkGetLoopDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, BvkGetLoopDescriptor());  // one per thread
    EXPECT_FALSE(Readable(fd, 0));

    // A message posted by the thread itself wakes nothing but the descriptor's refresh.
    BvkPostMessage(window, WM_USER, 0, 0);
    BvkGetLoopDescriptor();
    EXPECT_TRUE(Readable(fd, 1000));
    Process();
    EXPECT_FALSE(Readable(fd, 0));

    // One posted by another thread makes it readable by itself.
    std::thread([window] { BvkPostMessage(window, WM_USER, 1, 0); }).join();
    EXPECT_TRUE(Readable(fd, 1000));
    Process();
    EXPECT_FALSE(Readable(fd, 0));

    // A timer: quiet until it is due.
    BvkSetTimer(window, 7, 200);
    BvkGetLoopDescriptor();
    EXPECT_FALSE(Readable(fd, 50));
    EXPECT_TRUE(Readable(fd, 2000));
    BvkKillTimer(window, 7);
    Process();
    EXPECT_FALSE(Readable(fd, 0));

    // A socket: readable when its connection completes and when data arrives, quiet again once
    // the notification is handled and the bytes are read.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    SOCKET client = BvkSocket(AF_INET);
    ASSERT_NE(INVALID_SOCKET, client);
    ASSERT_EQ(0, BvkAsyncSelect(client, window, WM_USER + 5, FD_CONNECT | FD_READ | FD_CLOSE));
    BvkConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    BvkGetLoopDescriptor();
    EXPECT_TRUE(Readable(fd, 1000));  // the connection is complete
    Process();
    EXPECT_FALSE(Readable(fd, 0));
    ASSERT_EQ(1, write(server, "x", 1));
    EXPECT_TRUE(Readable(fd, 1000));
    Process();
    char byte = 0;
    EXPECT_EQ(1, BvkRecv(client, &byte, 1));
    BvkGetLoopDescriptor();
    EXPECT_FALSE(Readable(fd, 0));
    BvkCloseSocket(client);
    close(server);
    close(listener);
    BvkDestroyWindow(window);
  })
      .join();
}

}  // namespace
