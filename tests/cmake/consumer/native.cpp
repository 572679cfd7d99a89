// A C++ program of someone else's on the native interface, with the object model's header in
// the same unit: a refused connection reported with its number and text. Usage: native_cpp PORT.
#include <bvk/sftp.h>
#include <bvkSFTP.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 1;
  std::unique_ptr<bvk_sftp, decltype(&bvk_sftp_free)> sftp(bvk_sftp_new(), &bvk_sftp_free);
  if (!sftp) return 1;
  std::printf("native version %s\n", bvk_sftp_version());
  bvk_sftp_set_host(sftp.get(), "127.0.0.1", port);
  bvk_sftp_set_user(sftp.get(), "nobody");
  bvk_sftp_set_password(sftp.get(), "secret");
  if (bvk_sftp_connect(sftp.get()) != 0) {
    std::printf("native connect failed, error %d: %s\n", bvk_sftp_errno(sftp.get()),
                bvk_sftp_error_text(sftp.get()));
  }
  // The numbers are the object model's.
  return bvk_sftp_errno(sftp.get()) == bvkErrCannotConnectNow ? 1 : 0;
}
