// OpenSSH certificates (the "-cert-v01@openssh.com" key types): a public key, the principals it
// stands for, a validity window, and the signature of the authority that vouches for all of
// it. A user certificate goes to the server in place of the plain key blob, signed by the
// plain key; a host certificate arrives in the key exchange and is accepted when an authority
// that the known-hosts file trusts for the host signed it for that host's name, for now.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

struct Certificate {
  static constexpr uint32_t kUserCertificate = 1;
  static constexpr uint32_t kHostCertificate = 2;

  std::string type;        // "ssh-ed25519-cert-v01@openssh.com" ...
  std::string keyType;     // the plain key type: "ssh-ed25519", "ssh-rsa" ...
  std::string publicBlob;  // the certified key as a plain public-key blob
  uint64_t serial = 0;
  uint32_t certificateType = 0;
  std::string keyId;
  std::vector<std::string> principals;  // empty: valid for any principal
  uint64_t validAfter = 0;
  uint64_t validBefore = 0;
  std::string authorityBlob;  // the signing key
  std::string signature;
  std::string signedPart;  // the blob up to the signature, what the authority signed
};

// Whether `type` names a certificate key type this system reads.
bool IsCertificateType(std::string_view type);
// The plain key type behind a certificate type; empty for any other name.
std::string CertificateKeyType(std::string_view type);
// The certificate algorithm that goes with a signature algorithm of the key ("rsa-sha2-512" ->
// "rsa-sha2-512-cert-v01@openssh.com"); empty when there is none.
std::string CertificateAlgorithmFor(std::string_view signatureAlgorithm);
// The signature algorithm behind a certificate algorithm name, the reverse of the above.
std::string SignatureAlgorithmOfCertificate(std::string_view certificateAlgorithm);

// Reads a certificate blob. False when it is not one or does not parse whole.
bool ParseCertificate(std::string_view blob, Certificate* certificate);

// Reads the blobs of "-cert.pub" text: lines of "TYPE BASE64 [COMMENT]"; blank lines and '#'
// comments are passed over. False with *why set for a line that is not a certificate.
bool ReadCertificateLines(std::string_view text, std::vector<std::string>* blobs, std::string* why);

// Checks `certificate` as the host key of `hostName` at `now` (seconds since 1970) against the
// authorities' key blobs: the authority is one of them, its signature is good, the
// certificate is a host certificate, names the host among its principals, and its window covers
// now. Empty when it passes, else why not ("expired certificate", "certificate for other
// principals", "certificate signed by an unknown authority" ...).
std::string CheckHostCertificate(const Certificate& certificate,
                                 const std::vector<std::string>& authorities,
                                 std::string_view hostName, uint64_t now);

// Whether the authority's signature over the certificate is good.
bool AuthoritySignatureValid(const Certificate& certificate);

}  // namespace bvk
