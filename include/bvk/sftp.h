/* bvkSFTP's native C interface: one session object per connection, UTF-8 strings, 64-bit sizes
   and positions, int results, callbacks with a user pointer.

   Every function that can fail returns 0 on success and the error number otherwise; the same
   number and its text stay readable through bvk_sftp_errno() and bvk_sftp_error_text() until
   the next call on that session. The numbers are those of the component (bvkSFTP.h's
   bvkSFTPErrors; the most common ones are repeated below as BVK_SFTP_E...).

   Two ways to run an operation:
   - blocking: bvk_sftp_connect(), bvk_sftp_get(), ... return when the work is done;
   - from an event loop: bvk_sftp_start_connect(), bvk_sftp_start_get(), ... return at once and
     call `done` when the work has ended. Watch bvk_sftp_fd() for readability (epoll, poll,
     libuv, GLib, asyncio's add_reader) and call bvk_sftp_process() each time it is readable.

   Threads: a session belongs to the thread that created it; every call on it is made on that
   thread (others get BVK_SFTP_EWRONGTHREAD), except bvk_sftp_abort(), which any thread may call.
   Sessions on different threads are independent. All sessions of one thread share that
   thread's loop: bvk_sftp_process() on any of them runs the ready work of all of them, and
   bvk_sftp_fd() of each is readable when any of them has work.

   Callbacks run on the session's thread, inside bvk_sftp_process() or inside a blocking call.
   Inside the progress, entry, host-key and prompt callbacks a program may read results and
   errors, set callbacks, call bvk_sftp_abort() and start operations (bvk_sftp_start_...) of
   idle sessions; a blocking call there fails at once with BVK_SFTP_ECANNOTWAIT, since the input
   it would wait for is only read after the callback returns. The done callback runs after the
   component's event has returned: there every call is allowed, blocking ones too. A session may
   be freed in any callback: inside the first four it goes quiet at once and is deleted when the
   call or bvk_sftp_process in progress returns. */
#ifndef BVK_SFTP_H
#define BVK_SFTP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define BVK_SFTP_API __attribute__((visibility("default")))
#else
#define BVK_SFTP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers most programs test for (the full list: bvkSFTPErrors in bvkSFTP.h). */
#define BVK_SFTP_OK 0
#define BVK_SFTP_ETIMEOUT 1460          /* no answer within the time-out */
#define BVK_SFTP_ECONNREFUSED 10061     /* the server refused the TCP connection */
#define BVK_SFTP_ENOTCONNECTED 30006    /* the operation needs a connection */
#define BVK_SFTP_EBUSY 30007            /* another operation of this session still runs */
#define BVK_SFTP_ELOGIN 30015           /* the server refused the user name and password */
#define BVK_SFTP_ESERVER 30018          /* the server answered with a failure status */
#define BVK_SFTP_ENOLOCALFILE 30021     /* the local file does not exist */
#define BVK_SFTP_ELOCALOPEN 30022       /* the local file could not be opened */
#define BVK_SFTP_ENOAUTH 30030          /* every authentication method was refused */
#define BVK_SFTP_EABORTED 30033         /* aborted by the program or a refused host key */
#define BVK_SFTP_ETRANSFERABORTED 30037 /* a transfer ended by bvk_sftp_abort() */
#define BVK_SFTP_EKEYIMPORT 30042       /* the private key could not be read */
#define BVK_SFTP_EHOSTKEY 30050         /* the server's host key was refused */
#define BVK_SFTP_ECANNOTWAIT 30085      /* a blocking call where it could never complete */
#define BVK_SFTP_EKNOWNHOSTSWRITE 30086 /* a new host key could not be saved */
#define BVK_SFTP_EWRONGTHREAD 30087     /* the session belongs to another thread */
#define BVK_SFTP_EINVALID 30088         /* a null pointer or a value out of range */
#define BVK_SFTP_EDISCONNECT 33000      /* the server disconnected: 33000 + its reason code */

/* The server's SFTP status codes (bvk_sftp_server_status). */
#define BVK_SFTP_STATUS_EOF 1
#define BVK_SFTP_STATUS_NO_SUCH_FILE 2
#define BVK_SFTP_STATUS_PERMISSION_DENIED 3
#define BVK_SFTP_STATUS_FAILURE 4

/* How the server's host key is checked against the known-hosts file. */
#define BVK_SFTP_HOST_KEY_STRICT 0     /* only a listed key passes (the default) */
#define BVK_SFTP_HOST_KEY_ACCEPT_NEW 1 /* an unknown key is added; a changed one is refused */
#define BVK_SFTP_HOST_KEY_ASK 2        /* the host-key callback decides (no callback: strict) */

/* What the known-hosts file says of the server's key (bvk_sftp_host_key.status). */
#define BVK_SFTP_KEY_KNOWN 0
#define BVK_SFTP_KEY_UNKNOWN 1
#define BVK_SFTP_KEY_CHANGED 2
#define BVK_SFTP_KEY_REVOKED 3

/* How bvk_sftp_open_file opens a remote file (bits). */
#define BVK_SFTP_OPEN_READ 1
#define BVK_SFTP_OPEN_WRITE 2
#define BVK_SFTP_OPEN_CREATE 4
#define BVK_SFTP_OPEN_TRUNCATE 8

/* How the key exchange orders its algorithms (bvk_sftp_set_algorithm_policy). */
#define BVK_SFTP_ALGORITHMS_COMPATIBLE 0   /* the long-standing names first */
#define BVK_SFTP_ALGORITHMS_MODERN_FIRST 1 /* today's names first (the default) */
#define BVK_SFTP_ALGORITHMS_MODERN_ONLY 2  /* nothing resting on SHA-1, MD5 or CBC */

typedef struct bvk_sftp bvk_sftp;

/* A remote file's attributes. */
typedef struct bvk_sftp_attributes {
  uint64_t size;
  uint32_t uid;
  uint32_t gid;
  uint32_t permissions; /* mode bits with the file type bits (0040000 directory ...) */
  uint32_t reserved;
  int64_t atime; /* seconds since 1970-01-01 UTC */
  int64_t mtime;
} bvk_sftp_attributes;

/* The server's host key, as the host-key callback sees it. */
typedef struct bvk_sftp_host_key {
  const char* host; /* the host name as given to bvk_sftp_set_host */
  int port;
  int status;                   /* BVK_SFTP_KEY_... in known_hosts_file */
  const char* key_type;         /* "ssh-ed25519" ... */
  const char* key_base64;       /* the key blob as a known_hosts line carries it */
  const char* sha256;           /* "SHA256:..." as ssh-keygen -l prints it */
  const char* md5;              /* "aa:bb:..." */
  const char* known_hosts_file; /* the file that was read */
} bvk_sftp_host_key;

/* Bytes moved so far of the total. */
typedef void (*bvk_sftp_progress_fn)(void* user, uint64_t position, uint64_t total);
/* One directory entry: its name, the server's long listing line and its attributes. */
typedef void (*bvk_sftp_entry_fn)(void* user, const char* name, const char* long_name,
                                  const bvk_sftp_attributes* attributes);
/* Nonzero accepts the key. Called before the known-hosts check; under the strict and accept-new
   policies the check still follows an accepted key. */
typedef int (*bvk_sftp_host_key_fn)(void* user, const bvk_sftp_host_key* key);
/* A keyboard-interactive prompt: write a NUL-terminated answer of at most answer_size bytes into
   `answer` and return 0; nonzero gives no answer. Without a callback the password answers. */
typedef int (*bvk_sftp_prompt_fn)(void* user, const char* prompt, char* answer, size_t answer_size);
/* The end of a started operation: 0 or its error number. */
typedef void (*bvk_sftp_done_fn)(void* user, bvk_sftp* sftp, int result);

/* The library's version, "3.2.0". */
BVK_SFTP_API const char* bvk_sftp_version(void);

/* A new session on the calling thread (null when out of memory), and its end: a connection
   still open is closed, a running operation ends without its done callback. */
BVK_SFTP_API bvk_sftp* bvk_sftp_new(void);
BVK_SFTP_API void bvk_sftp_free(bvk_sftp* sftp);

/* Settings, before bvk_sftp_connect. */
BVK_SFTP_API int bvk_sftp_set_host(bvk_sftp* sftp, const char* host, int port);
BVK_SFTP_API int bvk_sftp_set_user(bvk_sftp* sftp, const char* user);
BVK_SFTP_API int bvk_sftp_set_password(bvk_sftp* sftp, const char* password);
/* A private key (OpenSSH, PEM or PuTTY form) as text, or from a file; passphrase may be null.
   With a key set the session tries the key, then the password if one is set. */
BVK_SFTP_API int bvk_sftp_set_private_key(bvk_sftp* sftp, const char* key, size_t length,
                                          const char* passphrase);
BVK_SFTP_API int bvk_sftp_set_private_key_file(bvk_sftp* sftp, const char* path,
                                               const char* passphrase);
/* The known-hosts file (null: ~/.ssh/known_hosts) and a BVK_SFTP_HOST_KEY_... policy. */
BVK_SFTP_API int bvk_sftp_set_known_hosts(bvk_sftp* sftp, const char* path, int policy);
/* Seconds without an answer before an operation fails with BVK_SFTP_ETIMEOUT (default 120). */
BVK_SFTP_API int bvk_sftp_set_timeout(bvk_sftp* sftp, int seconds);
/* READ or WRITE requests a transfer keeps outstanding, 1 to 256 (default 64). */
BVK_SFTP_API int bvk_sftp_set_requests_in_flight(bvk_sftp* sftp, int requests);
/* Bytes per READ request, 1 to 261120 (default 261120, lowered to the server's own limit). */
BVK_SFTP_API int bvk_sftp_set_read_size(bvk_sftp* sftp, int bytes);
/* A BVK_SFTP_ALGORITHMS_... value (default BVK_SFTP_ALGORITHMS_MODERN_FIRST). */
BVK_SFTP_API int bvk_sftp_set_algorithm_policy(bvk_sftp* sftp, int policy);
/* zlib compression level 0 (none, the default) to 9. */
BVK_SFTP_API int bvk_sftp_set_compression(bvk_sftp* sftp, int level);

/* Callbacks; null removes one. */
BVK_SFTP_API void bvk_sftp_set_progress_callback(bvk_sftp* sftp, bvk_sftp_progress_fn callback,
                                                 void* user);
BVK_SFTP_API void bvk_sftp_set_host_key_callback(bvk_sftp* sftp, bvk_sftp_host_key_fn callback,
                                                 void* user);
BVK_SFTP_API void bvk_sftp_set_prompt_callback(bvk_sftp* sftp, bvk_sftp_prompt_fn callback,
                                               void* user);

/* The last call's error number (0 after a success) and text ("" after a success); the text stays
   valid until the next call on the session. */
BVK_SFTP_API int bvk_sftp_errno(const bvk_sftp* sftp);
BVK_SFTP_API const char* bvk_sftp_error_text(const bvk_sftp* sftp);
/* The server's SFTP status code and its own message for the last BVK_SFTP_ESERVER; 0 and ""
   otherwise. */
BVK_SFTP_API int bvk_sftp_server_status(const bvk_sftp* sftp);
BVK_SFTP_API const char* bvk_sftp_server_message(const bvk_sftp* sftp);
/* After the connection: the server's identification line and the chosen algorithms; "" before. */
BVK_SFTP_API const char* bvk_sftp_server_banner(bvk_sftp* sftp);
BVK_SFTP_API const char* bvk_sftp_cipher(bvk_sftp* sftp);

/* Blocking operations. */
BVK_SFTP_API int bvk_sftp_connect(bvk_sftp* sftp);
BVK_SFTP_API int bvk_sftp_disconnect(bvk_sftp* sftp);
BVK_SFTP_API int bvk_sftp_get(bvk_sftp* sftp, const char* remote_path, const char* local_path);
BVK_SFTP_API int bvk_sftp_put(bvk_sftp* sftp, const char* local_path, const char* remote_path);
BVK_SFTP_API int bvk_sftp_stat(bvk_sftp* sftp, const char* path, bvk_sftp_attributes* attributes);
BVK_SFTP_API int bvk_sftp_lstat(bvk_sftp* sftp, const char* path, bvk_sftp_attributes* attributes);
BVK_SFTP_API int bvk_sftp_list(bvk_sftp* sftp, const char* path, bvk_sftp_entry_fn entry,
                               void* user);
BVK_SFTP_API int bvk_sftp_remove(bvk_sftp* sftp, const char* path);
BVK_SFTP_API int bvk_sftp_rename(bvk_sftp* sftp, const char* old_path, const char* new_path);
BVK_SFTP_API int bvk_sftp_mkdir(bvk_sftp* sftp, const char* path);
BVK_SFTP_API int bvk_sftp_rmdir(bvk_sftp* sftp, const char* path);
BVK_SFTP_API int bvk_sftp_chmod(bvk_sftp* sftp, const char* path, uint32_t mode);
/* The absolute form of path in *result, a string to free with bvk_sftp_free_string. */
BVK_SFTP_API int bvk_sftp_realpath(bvk_sftp* sftp, const char* path, char** result);
BVK_SFTP_API void bvk_sftp_free_string(char* text);

/* One remote file open at a time per session, read and written at explicit positions. */
BVK_SFTP_API int bvk_sftp_open_file(bvk_sftp* sftp, const char* path, int flags);
/* Reads up to count bytes at offset into buffer; *got is 0 at the end of the file. */
BVK_SFTP_API int bvk_sftp_read_file(bvk_sftp* sftp, uint64_t offset, void* buffer, size_t count,
                                    size_t* got);
BVK_SFTP_API int bvk_sftp_write_file(bvk_sftp* sftp, uint64_t offset, const void* data,
                                     size_t count);
BVK_SFTP_API int bvk_sftp_close_file(bvk_sftp* sftp);

/* Ends the running operation (it finishes with BVK_SFTP_EABORTED or BVK_SFTP_ETRANSFERABORTED);
   callable from any thread and from callbacks. */
BVK_SFTP_API int bvk_sftp_abort(bvk_sftp* sftp);

/* Event loops. The descriptor belongs to the session (close nothing; bvk_sftp_free closes it);
   it becomes readable when work is ready, level-triggered. bvk_sftp_process runs that work
   without waiting and returns 0 or an error number. bvk_sftp_busy is nonzero while a started
   operation has not reported its end. */
BVK_SFTP_API int bvk_sftp_fd(bvk_sftp* sftp);
BVK_SFTP_API int bvk_sftp_process(bvk_sftp* sftp);
BVK_SFTP_API int bvk_sftp_busy(const bvk_sftp* sftp);

/* Started operations: 0 when started (done follows), an error number when not (done never
   comes). Output arguments must stay valid until done has been called. */
BVK_SFTP_API int bvk_sftp_start_connect(bvk_sftp* sftp, bvk_sftp_done_fn done, void* user);
BVK_SFTP_API int bvk_sftp_start_get(bvk_sftp* sftp, const char* remote_path, const char* local_path,
                                    bvk_sftp_done_fn done, void* user);
BVK_SFTP_API int bvk_sftp_start_put(bvk_sftp* sftp, const char* local_path, const char* remote_path,
                                    bvk_sftp_done_fn done, void* user);
BVK_SFTP_API int bvk_sftp_start_stat(bvk_sftp* sftp, const char* path, int follow_links,
                                     bvk_sftp_attributes* attributes, bvk_sftp_done_fn done,
                                     void* user);
BVK_SFTP_API int bvk_sftp_start_list(bvk_sftp* sftp, const char* path, bvk_sftp_entry_fn entry,
                                     void* entry_user, bvk_sftp_done_fn done, void* user);
BVK_SFTP_API int bvk_sftp_start_remove(bvk_sftp* sftp, const char* path, bvk_sftp_done_fn done,
                                       void* user);
BVK_SFTP_API int bvk_sftp_start_rename(bvk_sftp* sftp, const char* old_path, const char* new_path,
                                       bvk_sftp_done_fn done, void* user);
BVK_SFTP_API int bvk_sftp_start_mkdir(bvk_sftp* sftp, const char* path, bvk_sftp_done_fn done,
                                      void* user);
BVK_SFTP_API int bvk_sftp_start_rmdir(bvk_sftp* sftp, const char* path, bvk_sftp_done_fn done,
                                      void* user);

#ifdef __cplusplus
}
#endif

#endif /* BVK_SFTP_H */
