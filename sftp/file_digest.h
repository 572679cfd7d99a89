// The digest of a local file, for comparing a transfer's two ends with the server's check-file
// answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bvk {

// The raw digest of the whole file at `path` with a check-file algorithm ("sha256", ...);
// nullopt when the file cannot be read or the algorithm is none the client knows.
std::optional<std::string> LocalFileDigest(const std::string& path, std::string_view algorithm);

}  // namespace bvk
