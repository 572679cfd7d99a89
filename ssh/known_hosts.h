// The known-hosts file as OpenSSH's client keeps it: one key per line, "[marker] names type
// base64 [comment]". Names are comma lists of patterns (`*`, `?`, `!` for a name ruled out),
// `[host]:port` for a port other than 22, or hashed as "|1|salt|hash" (HMAC-SHA1 of the name
// keyed with the salt, both Base64). "@revoked" lines name keys that are refused whatever
// else the file says; "@cert-authority" lines name certificate authorities, which this client
// does not use, and are passed over. Pure functions over texts and key blobs: no file access.
#pragma once

#include <string>
#include <string_view>

namespace bvk {

enum class KnownHostStatus {
  kKnown,    // the host's key is listed
  kUnknown,  // no key of this type is listed for the host
  kChanged,  // the host has another key of the same type
  kRevoked,  // the key is on a @revoked line
};

struct KnownHostMatch {
  KnownHostStatus status = KnownHostStatus::kUnknown;
  int line = 0;  // the line of the revoked key, the other key (changed) or the match (known)
  bool otherTypesKnown = false;  // kUnknown: keys of other types are listed for the host
};

// The name a known-hosts line carries for this host and port: "host" for 22, else
// "[host]:port".
std::string KnownHostName(std::string_view host, int port);

// Looks for `keyBlob` (the SSH wire form of a public key) for host:port in a file's text.
KnownHostMatch CheckKnownHosts(std::string_view fileText, std::string_view host, int port,
                               std::string_view keyBlob);

// OpenSSH's host patterns: '*' and '?' are the only special characters, so "[host]:port" is
// plain text.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// True when one host-pattern field ("a,b,!c" or a hashed name) names `name`.
bool KnownHostPatternsMatch(std::string_view patterns, std::string_view name);

// The line to append for this host's key, with its line end; hashed with a random salt when
// `hashed` is set. Empty when the blob has no readable type.
std::string KnownHostsLine(std::string_view host, int port, std::string_view keyBlob,
                           bool hashed = false);

// "type base64" of a key blob, as a known-hosts line carries it.
std::string KnownHostKeyText(std::string_view keyBlob);
// The key type named at the start of a blob; empty when it cannot be read.
std::string KeyBlobType(std::string_view keyBlob);

}  // namespace bvk
