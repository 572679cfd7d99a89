/* The native interface, blocking: upload a file, list the folder, read its attributes, fetch it
   back under another name, rename and remove it.

     native_blocking LOCAL REMOTE COPY

   Reads BVKSFTP_HOST, BVKSFTP_PORT, BVKSFTP_USER, BVKSFTP_PASSWORD and, when set,
   BVKSFTP_KNOWN_HOSTS (else ~/.ssh/known_hosts is checked). */
#include <bvk/sftp.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Called by bvk_sftp_list for the entries it reports; user is the NULL that main passes.
   Permissions print in octal, so 420 appears as 000644. */
static void listed(void* user, const char* name, const char* long_name,
                   const bvk_sftp_attributes* attributes) {
  (void)user;
  (void)long_name;
  printf("  %-20s %10" PRIu64 " %06o\n", name, attributes->size, (unsigned)attributes->permissions);
}

/* A variable that is set but empty counts as unset. The result points into the environment or at
   the fallback, so it must not be freed. */
static const char* setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != NULL && value[0] != '\0' ? value : fallback;
}

/* Frees the session, so the caller must return at once and not touch sftp again. The error texts
   are printed first because they are obtained from that session. */
static int failed(bvk_sftp* sftp, const char* step) {
  fprintf(stderr, "%s: error %d: %s\n", step, bvk_sftp_errno(sftp), bvk_sftp_error_text(sftp));
  if (bvk_sftp_server_status(sftp) != 0) {
    fprintf(stderr, "  server status %d: %s\n", bvk_sftp_server_status(sftp),
            bvk_sftp_server_message(sftp));
  }
  bvk_sftp_free(sftp);
  return 1;
}

int main(int argc, char** argv) {
  bvk_sftp_attributes attributes;
  char renamed[4096];
  char* absolute = NULL;
  bvk_sftp* sftp;
  if (argc != 4) {
    fprintf(stderr, "usage: %s LOCAL REMOTE COPY\n", argv[0]);
    return 2;
  }
  sftp = bvk_sftp_new();
  if (sftp == NULL) return 1;
  bvk_sftp_set_host(sftp, setting("BVKSFTP_HOST", "127.0.0.1"),
                    atoi(setting("BVKSFTP_PORT", "22")));
  bvk_sftp_set_user(sftp, setting("BVKSFTP_USER", ""));
  bvk_sftp_set_password(sftp, setting("BVKSFTP_PASSWORD", ""));
  /* Uses getenv directly, not setting(), so that an unset variable arrives as NULL and the default
     file applies. */
  bvk_sftp_set_known_hosts(sftp, getenv("BVKSFTP_KNOWN_HOSTS"), BVK_SFTP_HOST_KEY_STRICT);

  if (bvk_sftp_connect(sftp) != 0) return failed(sftp, "connect");
  printf("connected to %s (%s)\n", bvk_sftp_server_banner(sftp), bvk_sftp_cipher(sftp));
  if (bvk_sftp_put(sftp, argv[1], argv[2]) != 0) return failed(sftp, "put");
  if (bvk_sftp_realpath(sftp, ".", &absolute) != 0) return failed(sftp, "realpath");
  printf("%s:\n", absolute);
  /* The library allocated this string, so it goes back through the library's own function and not
     through free(). */
  bvk_sftp_free_string(absolute);
  if (bvk_sftp_list(sftp, ".", listed, NULL) != 0) return failed(sftp, "list");
  if (bvk_sftp_stat(sftp, argv[2], &attributes) != 0) return failed(sftp, "stat");
  printf("%s: %" PRIu64 " bytes\n", argv[2], attributes.size);
  if (bvk_sftp_get(sftp, argv[2], argv[3]) != 0) return failed(sftp, "get");
  /* Builds the new name from the remote one: data.txt becomes data.txt.old. snprintf never writes
     past the 4096 bytes of renamed. */
  snprintf(renamed, sizeof renamed, "%s.old", argv[2]);
  if (bvk_sftp_rename(sftp, argv[2], renamed) != 0) return failed(sftp, "rename");
  if (bvk_sftp_remove(sftp, renamed) != 0) return failed(sftp, "remove");
  /* The test is reversed here: the file has just been removed, so a stat that succeeds is the
     failure. */
  if (bvk_sftp_stat(sftp, renamed, &attributes) == 0) return failed(sftp, "stat after remove");
  /* The message belongs to the stat that was expected to fail, so it must be read before another
     call on the session. */
  printf("removed: %s\n", bvk_sftp_server_message(sftp));
  bvk_sftp_disconnect(sftp);
  bvk_sftp_free(sftp);
  return 0;
}
