/* Three downloads at once on one thread, driven by epoll through the native interface.

     native_epoll REMOTE1 LOCAL1 REMOTE2 LOCAL2 REMOTE3 LOCAL3

   Reads BVKSFTP_HOST, BVKSFTP_PORT, BVKSFTP_USER, BVKSFTP_PASSWORD and, when set,
   BVKSFTP_KNOWN_HOSTS (else ~/.ssh/known_hosts is checked). */
#include <bvk/sftp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <unistd.h>

/* Also fixes the argument count main accepts: 1 + 2 * 3 = 7, the program name and three REMOTE
   LOCAL pairs. */
#define SESSIONS 3

/* One download's state. Its address is both the user pointer of the callbacks and the epoll data
   pointer, so the element must stay in place until its session is freed. */
struct transfer {
  bvk_sftp* sftp;
  const char* remote;
  const char* local;
  int finished;
  int result;
};

/* The single place where a transfer ends, well or badly. It is a done callback and is also called
   directly when a step cannot start, so main only has to watch finished. */
static void downloaded(void* user, bvk_sftp* sftp, int result) {
  struct transfer* t = user;
  t->finished = 1;
  t->result = result;
  if (result != 0) {
    fprintf(stderr, "%s: %d %s\n", t->remote, result, bvk_sftp_error_text(sftp));
  } else {
    printf("fetched %s\n", t->remote);
  }
}

static void connected(void* user, bvk_sftp* sftp, int result) {
  struct transfer* t = user;
  if (result != 0) {
    downloaded(user, sftp, result);
    return;
  }
  /* The next step starts from the done callback; it reports through done as well. */
  result = bvk_sftp_start_get(sftp, t->remote, t->local, downloaded, t);
  /* A start that fails at once is recorded here; otherwise finished could stay 0 and main would
     wait for its time-out. */
  if (result != 0) downloaded(user, sftp, result);
}

static const char* setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  /* A variable that is set but empty counts as unset and gives the fallback. */
  return value != NULL && value[0] != '\0' ? value : fallback;
}

int main(int argc, char** argv) {
  struct transfer transfers[SESSIONS];
  struct epoll_event event = {0};
  int epoll, i, failed = 0;
  if (argc != 1 + 2 * SESSIONS) {
    fprintf(stderr, "usage: %s REMOTE LOCAL REMOTE LOCAL REMOTE LOCAL\n", argv[0]);
    return 2;
  }
  epoll = epoll_create1(0);
  for (i = 0; i < SESSIONS; ++i) {
    struct transfer* t = &transfers[i];
    t->remote = argv[1 + 2 * i];
    t->local = argv[2 + 2 * i];
    t->finished = 0;
    t->result = 0;
    t->sftp = bvk_sftp_new();
    if (t->sftp == NULL) return 1;
    bvk_sftp_set_host(t->sftp, setting("BVKSFTP_HOST", "127.0.0.1"),
                      atoi(setting("BVKSFTP_PORT", "22")));
    bvk_sftp_set_user(t->sftp, setting("BVKSFTP_USER", ""));
    bvk_sftp_set_password(t->sftp, setting("BVKSFTP_PASSWORD", ""));
    bvk_sftp_set_known_hosts(t->sftp, getenv("BVKSFTP_KNOWN_HOSTS"), BVK_SFTP_HOST_KEY_STRICT);
    event.events = EPOLLIN;
    event.data.ptr = t;
    /* The kernel copies event, so the one variable can be refilled for the next session. */
    epoll_ctl(epoll, EPOLL_CTL_ADD, bvk_sftp_fd(t->sftp), &event);
    if (bvk_sftp_start_connect(t->sftp, connected, t) != 0) {
      downloaded(t, t->sftp, bvk_sftp_errno(t->sftp));
    }
  }
  for (;;) {
    struct epoll_event ready[SESSIONS];
    int count, busy = 0;
    /* Adds 1 for each transfer still open; 0 ends the loop. */
    for (i = 0; i < SESSIONS; ++i) busy += !transfers[i].finished;
    if (busy == 0) break;
    count = epoll_wait(epoll, ready, SESSIONS, 30000);
    if (count <= 0) {
      fprintf(stderr, "nothing happened for 30 s\n");
      return 1;
    }
    for (i = 0; i < count; ++i) {
      struct transfer* t = ready[i].data.ptr;
      bvk_sftp_process(t->sftp);
    }
  }
  for (i = 0; i < SESSIONS; ++i) {
    /* The comparison yields 0 or 1, so one failed transfer is enough for exit status 1. */
    failed |= transfers[i].result != 0;
    bvk_sftp_free(transfers[i].sftp);
  }
  close(epoll);
  return failed;
}
