/*
 * Decodes OpenSSH certificates, from binary blobs or from text lines that carry them in base64,
 * and decides whether one may serve as the key of a host. ParseCertificate does the decoding for
 * both forms and also keeps signedPart, the exact bytes the authority signed.
 * AuthoritySignatureValid later hands those bytes to a HostKey built from authorityBlob, and
 * CheckHostCertificate adds the checks on authority, kind, time and name. Two constant tables
 * translate between certificate names and plain names, so no state is kept between calls.
 */
#include "ssh/certificate.h"

#include <algorithm>
#include <utility>

#include "base/base64.h"
#include "base/byte_buffer.h"
#include "base/wire_reader.h"
#include "ssh/host_key.h"

namespace bvk {

namespace {

// ReadCertificateLines uses just its length: a type of 21 characters or fewer is refused before
// anything is decoded.
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

// The certificate types, their plain key types, and how many strings (or mpints, which are
// encoded alike) hold the key between the nonce and the serial number.
struct CertificateKind {
  std::string_view type;
  std::string_view keyType;
  int keyFields;
};
// keyFields tells ParseCertificate how many fields to step over to reach the serial number: the
// public key for ed25519, curve name and point for ECDSA, e and n for RSA, p, q, g and y for DSS.
// A wrong count would shift every field after the key.
constexpr CertificateKind kKinds[] = {
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss", 4},
};

// RSA keys sign their certificate login with SHA-2 under these names (PROTOCOL.certkeys).
constexpr std::pair<std::string_view, std::string_view> kRsaCertificateAlgorithms[] = {
    {"rsa-sha2-512", "rsa-sha2-512-cert-v01@openssh.com"},
    {"rsa-sha2-256", "rsa-sha2-256-cert-v01@openssh.com"},
    {"ssh-rsa", "ssh-rsa-cert-v01@openssh.com"},
};

// The result points into the constant table, so it stays good for the whole run and is not to be
// freed.
const CertificateKind* KindOf(std::string_view type) {
  for (const CertificateKind& kind : kKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

// The principals field: a packed list of strings.
bool ReadPrincipals(std::string_view packed, std::vector<std::string>* principals) {
  ByteBuffer buffer;
  buffer.Append(packed);
  WireReader reader(buffer);
  while (reader.Whole() && reader.Remaining() > 0) principals->push_back(reader.String());
  // An empty field gives no names and still succeeds; a string cut short ends the loop and fails
  // here.
  return reader.Whole();
}

// The signature algorithm named at the start of a signature blob.
std::string SignatureName(std::string_view signature) {
  ByteBuffer buffer;
  buffer.Append(signature);
  WireReader reader(buffer);
  std::string name = reader.String();
  return reader.Whole() ? name : std::string();
}

}  // namespace

bool IsCertificateType(std::string_view type) { return KindOf(type) != nullptr; }

std::string CertificateKeyType(std::string_view type) {
  const CertificateKind* kind = KindOf(type);
  return kind != nullptr ? std::string(kind->keyType) : std::string();
}

std::string CertificateAlgorithmFor(std::string_view signatureAlgorithm) {
  for (const auto& [plain, certificate] : kRsaCertificateAlgorithms) {
    if (plain == signatureAlgorithm) return std::string(certificate);
  }
  // Outside RSA the signature algorithm has the same name as the key type, so the table of kinds
  // answers for the rest.
  for (const CertificateKind& kind : kKinds) {
    if (kind.keyType == signatureAlgorithm) return std::string(kind.type);
  }
  return {};
}

std::string SignatureAlgorithmOfCertificate(std::string_view certificateAlgorithm) {
  for (const auto& [plain, certificate] : kRsaCertificateAlgorithms) {
    if (certificate == certificateAlgorithm) return std::string(plain);
  }
  return CertificateKeyType(certificateAlgorithm);
}

bool ParseCertificate(std::string_view blob, Certificate* out) {
  ByteBuffer buffer;
  buffer.Append(blob);
  WireReader reader(buffer);
  Certificate c;
  c.type = reader.String();
  const CertificateKind* kind = KindOf(c.type);
  if (!reader.Whole() || kind == nullptr) return false;
  c.keyType = std::string(kind->keyType);
  reader.SkipString();  // nonce
  // The key fields are encoded as in the plain blob: copy them behind the plain type name.
  const uint32_t keyStart = reader.Remaining();
  for (int i = 0; i < kind->keyFields; ++i) reader.SkipString();
  if (!reader.Whole()) return false;
  // Remaining() counts back from the end, hence the subtractions. For ed25519 with a 32-byte
  // nonce, the type takes 4+32 bytes and the nonce 4+32, so the key starts at 72 and is 4+32=36
  // bytes long; behind the 15-byte plain type name it makes a 51-byte blob.
  const size_t keyOffset = blob.size() - keyStart;
  const size_t keyLength = keyStart - reader.Remaining();
  ByteBuffer plain;
  plain.PutString(c.keyType);
  plain.Append(blob.substr(keyOffset, keyLength));
  c.publicBlob = std::string(plain.View());

  c.serial = reader.Uint64();
  c.certificateType = reader.Uint32();
  c.keyId = reader.String();
  std::string principals = reader.String();
  c.validAfter = reader.Uint64();
  c.validBefore = reader.Uint64();
  reader.SkipString();  // critical options
  reader.SkipString();  // extensions
  reader.SkipString();  // reserved
  c.authorityBlob = reader.String();
  // Must be taken between the authority key and the signature: the signed bytes end just before
  // the signature's own length prefix.
  const size_t signedLength = blob.size() - reader.Remaining();
  c.signature = reader.String();
  // One check covers all the reads since the key fields, and bytes left behind the signature are
  // refused as well. *out is written only after this, so a failed parse leaves it as it was.
  if (!reader.Whole() || reader.Remaining() != 0) return false;
  if (!ReadPrincipals(principals, &c.principals)) return false;
  c.signedPart = std::string(blob.substr(0, signedLength));
  *out = std::move(c);
  return true;
}

bool ReadCertificateLines(std::string_view text, std::vector<std::string>* blobs,
                          std::string* why) {
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline: for "abc" end is 3, and the min keeps the removal at 3
    // instead of 4.
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    size_t space = line.find_first_of(" \t");
    std::string_view type = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::string_view encoded = rest.substr(0, rest.find_first_of(" \t"));
    std::string blob;
    Certificate certificate;
    // The type written on the line must equal the one inside the blob. Blobs of earlier good lines
    // stay in *blobs when a later line fails.
    if (type.size() <= kCertificateSuffix.size() || !Base64Decode(encoded, blob) ||
        !ParseCertificate(blob, &certificate) || certificate.type != type) {
      *why = "not an OpenSSH certificate: " + std::string(type.substr(0, 64));
      return false;
    }
    blobs->push_back(std::move(blob));
  }
  return true;
}

bool AuthoritySignatureValid(const Certificate& certificate) {
  ByteBuffer buffer;
  buffer.Append(certificate.authorityBlob);
  WireReader reader(buffer);
  std::string authorityType = reader.String();
  // The authority must be a plain key, so a certificate cannot vouch for another one.
  if (!reader.Whole() || IsCertificateType(authorityType)) return false;
  // An RSA authority signs with the algorithm its signature names (ssh-rsa or rsa-sha2-*).
  std::string algorithm = authorityType;
  if (authorityType == "ssh-rsa") algorithm = SignatureName(certificate.signature);
  std::unique_ptr<HostKey> authority = CreateHostKey(algorithm);
  // For RSA the algorithm name comes from the signature itself, so it is held against the
  // authority's key type: a signature naming ssh-ed25519 under an ssh-rsa authority fails here.
  if (authority == nullptr || HostKeyBlobType(algorithm) != authorityType ||
      !authority->ReadPublic(certificate.authorityBlob)) {
    return false;
  }
  // Verify can also answer -1, which would count as true without the comparison with 1.
  return authority->Verify(certificate.signature, certificate.signedPart, false) == 1;
}

std::string CheckHostCertificate(const Certificate& certificate,
                                 const std::vector<std::string>& authorities,
                                 std::string_view hostName, uint64_t now) {
  // Authorities are matched byte for byte, before the signature check, so no verification is spent
  // on a key that is not listed.
  if (std::find(authorities.begin(), authorities.end(), certificate.authorityBlob) ==
      authorities.end()) {
    return "certificate signed by an unknown authority";
  }
  if (!AuthoritySignatureValid(certificate)) return "certificate with a bad authority signature";
  if (certificate.certificateType != Certificate::kHostCertificate) {
    return "certificate that is not a host certificate";
  }
  if (now < certificate.validAfter) return "certificate not valid yet";
  // The window includes validAfter and excludes validBefore: 100 to 200 accepts 100 through 199.
  if (now >= certificate.validBefore) return "expired certificate";
  // A host certificate without principals would stand for any host: refused, as OpenSSH does.
  const auto& names = certificate.principals;
  if (std::find(names.begin(), names.end(), hostName) == names.end()) {
    return "certificate for other principals";
  }
  return {};
}

}  // namespace bvk
