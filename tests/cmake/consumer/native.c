/* A C program of someone else's on the native interface: a refused connection reported with
   its number and text, blocking and then started from a poll() loop on the session's
   descriptor. Usage: native_c PORT (a port where nothing listens). */
#include <bvk/sftp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

static void done(void* user, bvk_sftp* sftp, int result) {
  (void)sftp;
  *(int*)user = result;
}

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 1;
  int result = -1, rounds;
  bvk_sftp* sftp = bvk_sftp_new();
  struct pollfd ready;
  if (sftp == NULL) return 1;
  printf("native version %s\n", bvk_sftp_version());
  bvk_sftp_set_host(sftp, "127.0.0.1", port);
  bvk_sftp_set_user(sftp, "nobody");
  bvk_sftp_set_password(sftp, "secret");
  if (bvk_sftp_connect(sftp) != 0) {
    printf("native connect failed, error %d: %s\n", bvk_sftp_errno(sftp),
           bvk_sftp_error_text(sftp));
  }
  ready.fd = bvk_sftp_fd(sftp);
  ready.events = POLLIN;
  if (bvk_sftp_start_connect(sftp, done, &result) == 0) {
    for (rounds = 0; result == -1 && rounds < 1000; ++rounds) {
      if (poll(&ready, 1, 10000) <= 0) break;
      bvk_sftp_process(sftp);
    }
  } else {
    result = bvk_sftp_errno(sftp);
  }
  printf("native started connect ended, error %d\n", result);
  bvk_sftp_free(sftp);
  return 0;
}
