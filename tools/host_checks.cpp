/*
 * Decides whether a server's host key is accepted and passes the algorithm and transfer settings
 * to the component's second interface. The key is looked up in the user's and then the global
 * known-hosts files, and StrictHostKeyChecking decides about a key that none of them settles. A
 * key accepted that way is only remembered by the check; the later call to Connected writes it to
 * disk, so the check has to run first. A module without the second interface skips the check and
 * can take no algorithm lists.
 */
#include "tools/host_checks.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/base64.h"
#include "ssh/known_hosts.h"

namespace bvksftp {
namespace {

// "ED25519", "RSA", ... as the messages name a key.
std::string KeyKind(const std::string& type) {
  // The first three types must match in full, while the ECDSA test looks only at the start, so
  // "ecdsa-sha2-nistp256" gives "ECDSA". Any other type is shown under its own name.
  if (type == "ssh-ed25519") return "ED25519";
  if (type == "ssh-rsa") return "RSA";
  if (type == "ssh-dss") return "DSA";
  if (type.rfind("ecdsa-", 0) == 0) return "ECDSA";
  return type;
}

// "SHA256:" and the unpadded Base64 of the key's digest, as ssh-keygen -l shows it.
std::string Sha256Fingerprint(std::string_view blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  // The 32 digest bytes encode to 44 Base64 characters, the last of them '='; without the padding
  // 43 remain, which is the form a user can compare with the output of ssh-keygen.
  std::string text = bvk::Base64Encode(std::string_view(reinterpret_cast<char*>(digest), length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// False means the file could not be opened, and *text is then left as it was. An empty file is a
// success with empty text.
bool ReadText(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// Appends one line, creating the file (and a missing ~/.ssh) as needed, after a line end if
// the file's last line has none.
bool AppendLine(const std::string& path, const std::string& line, std::string* error) {
  // Only the last folder level is created: for "/home/u/.ssh/known_hosts" that is "/home/u/.ssh",
  // and its parent must exist. A path without a slash, or with its only slash at the front, needs
  // no folder.
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 && mkdir(folder.c_str(), 0700) != 0) {
      *error = "cannot create " + folder + ": " + strerror(errno);
      return false;
    }
  }
  std::string existing;
  // The result is ignored on purpose: a file that does not exist yet leaves the text empty, so no
  // line end is put in front of the first entry.
  ReadText(path, &existing);
  // O_APPEND puts the entry at the end even if another process has added to the file since it was
  // read. Mode 0600 applies only when the file is created here; an existing file keeps its
  // permissions.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  std::string text = line;
  // Without this line end the new entry would run on from an unfinished last line and spoil both.
  // Nothing is added after the entry itself.
  if (!existing.empty() && existing.back() != '\n') text.insert(text.begin(), '\n');
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (!written) *error = "cannot write " + path + ": " + strerror(errno);
  close(fd);
  return written;
}

}  // namespace

// Every false return also sets refused_. True leaves pendingLine_ filled only when the key was
// newly accepted, not when a file already lists it.
bool HostKeyChecker::Check() {
  IbvkSFTPCom2* second = host_.second();
  if (second == nullptr) return true;  // a module without the second interface: no check
  Bstr hostKey;
  second->get_HostKey(hostKey.Out());
  const std::string keyText = hostKey.Utf8();
  // The key text is the type, a space and the Base64 blob. Text without a space, or with a blob
  // that does not decode, is refused, since there would be nothing to compare with the files.
  const size_t space = keyText.find(' ');
  std::string blob;
  if (space == std::string::npos || !bvk::Base64Decode(keyText.substr(space + 1), blob)) {
    fprintf(stderr, "The server's host key cannot be read.\nHost key verification failed.\n");
    refused_ = true;
    return false;
  }
  const std::string type = keyText.substr(0, space);
  const std::string fingerprint = Sha256Fingerprint(blob);
  // HostKeyAlias names the host in the known-hosts files instead of its address.
  const std::string& listed =
      settings_.hostKeyAlias.empty() ? settings_.host : settings_.hostKeyAlias;
  // This form is for the messages and the later notice; the lookup takes the listed name and the
  // port separately.
  const std::string name = bvk::KnownHostName(listed, settings_.port);
  if (settings_.verbose > 0) {
    fprintf(stderr, "bvksftp: server host key: %s %s\n", type.c_str(), fingerprint.c_str());
  }

  bool otherTypesKnown = false;
  // The user's files come first, so when several files hold a different key, the warning points to
  // the user's own entry.
  std::vector<std::string> files = settings_.userKnownHostsFiles;
  files.insert(files.end(), settings_.globalKnownHostsFiles.begin(),
               settings_.globalKnownHostsFiles.end());
  // A revoked key anywhere is refused before any listing of it counts.
  bool known = false;
  std::string changedFile;
  int changedLine = 0;
  // A match does not end the loop, because a later file may still mark the same key as revoked.
  for (const std::string& file : files) {
    std::string text;
    // A file that cannot be opened counts as one without entries.
    if (!ReadText(file, &text)) continue;
    const bvk::KnownHostMatch match = bvk::CheckKnownHosts(text, listed, settings_.port, blob);
    switch (match.status) {
      case bvk::KnownHostStatus::kRevoked:
        fprintf(stderr,
                "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
                "@       WARNING: REVOKED HOST KEY DETECTED!               @\n"
                "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
                "The %s host key of %s is marked as revoked in %s:%d.\n"
                "Its fingerprint is %s.\n"
                "Host key verification failed.\n",
                KeyKind(type).c_str(), name.c_str(), file.c_str(), match.line, fingerprint.c_str());
        refused_ = true;
        return false;
      case bvk::KnownHostStatus::kKnown:
        known = true;
        break;
      case bvk::KnownHostStatus::kChanged:
        if (changedFile.empty()) {
          changedFile = file;
          changedLine = match.line;
        }
        break;
      case bvk::KnownHostStatus::kUnknown:
        otherTypesKnown = otherTypesKnown || match.otherTypesKnown;
        break;
    }
  }
  // A match in one file outweighs a different key in another: with an old key in the user's file
  // and the present one in a global file, the key is accepted.
  if (known) return true;
  if (!changedFile.empty()) {
    // Refused whatever StrictHostKeyChecking says: a changed key may be a server in between.
    fprintf(stderr,
            "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
            "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
            "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
            "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
            "Another machine may be answering in the server's place and reading what you send\n"
            "(a man-in-the-middle attack), or the server's host key has been replaced.\n"
            "The fingerprint of the %s key the server sent is\n"
            "%s.\n"
            "Ask the server's administrator which key is right. When the new key is right,\n"
            "remove the old one (ssh-keygen -R '%s') or correct it in %s.\n"
            "Offending %s key in %s:%d\n"
            "Host key for %s has changed; nothing was transferred.\n"
            "Host key verification failed.\n",
            KeyKind(type).c_str(), fingerprint.c_str(), name.c_str(), changedFile.c_str(),
            KeyKind(type).c_str(), changedFile.c_str(), changedLine, name.c_str());
    refused_ = true;
    return false;
  }
  // From here the key is neither listed nor in conflict with an entry. "yes" refuses it, "ask"
  // leaves it to the user, and any other value accepts it without a question.
  const std::string& policy = settings_.strictHostKeyChecking;
  if (policy == "yes") {
    fprintf(stderr,
            "No %s host key is known for %s and you have requested strict checking.\n"
            "Host key verification failed.\n",
            KeyKind(type).c_str(), name.c_str());
    refused_ = true;
    return false;
  }
  if (policy == "ask" && !Ask(name, type, fingerprint, otherTypesKnown)) {
    refused_ = true;
    return false;
  }
  // The line is built now but kept in memory, so a key is not recorded before Connected is called.
  pendingLine_ = bvk::KnownHostsLine(listed, settings_.port, blob, settings_.hashKnownHosts);
  pendingName_ = name;
  pendingType_ = KeyKind(type);
  return true;
}

bool HostKeyChecker::Ask(const std::string& name, const std::string& type,
                         const std::string& fingerprint, bool otherTypesKnown) {
  // The question goes to the terminal itself, not to standard input, which may be carrying
  // commands. Batch mode never opens it and so declines the key.
  FILE* tty = settings_.batchMode ? nullptr : fopen("/dev/tty", "r+");
  if (tty == nullptr) {
    fprintf(stderr,
            "No %s host key is known for %s, and there is no terminal to ask whether to trust "
            "it\n(%s; -o StrictHostKeyChecking=accept-new takes it).\n"
            "Host key verification failed.\n",
            KeyKind(type).c_str(), name.c_str(), fingerprint.c_str());
    return false;
  }
  fprintf(tty,
          "The authenticity of host '%s (%s)' can't be established.\n"
          "%s key fingerprint is %s.\n%s"
          "Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
          name.c_str(), settings_.host.c_str(), KeyKind(type).c_str(), fingerprint.c_str(),
          otherTypesKnown ? "Keys of other types are known for this host.\n" : "");
  fflush(tty);
  bool accepted = false;
  while (true) {
    char line[256];
    // End of input or a read error counts as a refusal.
    if (fgets(line, sizeof line, tty) == nullptr) break;
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // "yes" may be in any case, but a fingerprint must match exactly, including its "SHA256:"
    // prefix.
    if (strcasecmp(answer.c_str(), "yes") == 0 || answer == fingerprint) {
      accepted = true;
      break;
    }
    if (strcasecmp(answer.c_str(), "no") == 0) break;
    fputs("Please type 'yes', 'no' or the fingerprint: ", tty);
    fflush(tty);
  }
  fclose(tty);
  if (!accepted) fprintf(stderr, "Host key verification failed.\n");
  return accepted;
}

// Does nothing for a key that was already listed. The entry goes only to the first of the user's
// files, and a failed write is reported without ending the connection.
void HostKeyChecker::Connected() {
  if (pendingLine_.empty()) return;
  if (settings_.userKnownHostsFiles.empty()) return;
  const std::string& file = settings_.userKnownHostsFiles[0];
  std::string error;
  if (AppendLine(file, pendingLine_, &error)) {
    if (!settings_.quiet) {
      fprintf(stderr, "Warning: Permanently added '%s' (%s) to the list of known hosts.\n",
              pendingName_.c_str(), pendingType_.c_str());
    }
  } else {
    fprintf(stderr, "Failed to add the host to the list of known hosts (%s).\n", error.c_str());
  }
  // Cleared after a failed write too, so another call neither repeats the entry nor the message.
  pendingLine_.clear();
}

// Returns 0 when the settings were taken and 1 after printing the reason for the first one that
// was not.
int ConfigureSecondInterface(ComponentHost& host, const Settings& settings) {
  IbvkSFTPCom2* second = host.second();
  // The exact algorithm lists: each offered as given (the component refuses a name it lacks).
  const std::pair<const char*, const std::string*> lists[] = {
      {"Ciphers", &settings.cipherList},
      {"MACs", &settings.macList},
      {"KexAlgorithms", &settings.kexAlgorithms},
      {"HostKeyAlgorithms", &settings.hostKeyAlgorithms},
  };
  // Only a list the user actually set is an error here; the policy, the request count and the
  // block size are passed over without a message.
  if (second == nullptr) {
    for (const auto& [name, list] : lists) {
      if (list->empty()) continue;
      fprintf(stderr, "bvksftp: %s: this component takes no list of algorithms\n", name);
      return 1;
    }
    return 0;
  }
  // The steps below capture these strings by reference, so they must live until the loop has run.
  Bstr cipherList(settings.cipherList), macList(settings.macList), kexList(settings.kexAlgorithms),
      hostKeyList(settings.hostKeyAlgorithms);
  const std::pair<const char*, std::function<HRESULT()>> steps[] = {
      {"Ciphers", [&] { return second->put_CipherList(cipherList.get()); }},
      {"MACs", [&] { return second->put_MacList(macList.get()); }},
      {"KexAlgorithms", [&] { return second->put_KexList(kexList.get()); }},
      {"HostKeyAlgorithms", [&] { return second->put_HostKeyList(hostKeyList.get()); }},
      // Today's algorithms first, the older ones after them for servers that have no others.
      {"AlgorithmPolicy",
       [&] { return second->put_AlgorithmPolicy(AlgorithmPolicyEnum(settings.algorithmPolicy)); }},
      {"RequestsInFlight", [&] { return second->put_RequestsInFlight(settings.requests); }},
      {"ReadBlockSize", [&] { return second->put_ReadBlockSize(LONG(settings.blockSize)); }},
  };
  // The steps run in table order and stop at the first failure; the settings made before it stay
  // in place. The failure text is fetched at once because it belongs to the last call.
  for (const auto& [name, put] : steps) {
    const HRESULT hr = put();
    if (FAILED(hr)) {
      fprintf(stderr, "bvksftp: %s: %s\n", name, host.Failure(hr).text.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace bvksftp
