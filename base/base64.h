// Base64 of RFC 4648 (alphabet with "+" and "/", "=" padding, no line breaks written): the
// credentials and NTLM messages of HTTP proxies, known-hosts lines, the bodies of key files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bvk {

// The text of `bytes`. Fails (false, `text` empty) when the text and a terminating zero would
// not fit `outputSize` bytes, the size of the buffer a caller means to hold it in.
bool Base64Encode(std::string_view bytes, size_t outputSize, std::string& text);
// The text of `bytes`, however long.
std::string Base64Encode(std::string_view bytes);

// Strict decoding: white space anywhere is skipped; any other character outside the alphabet
// fails; "=" only pads the last group ("==" after two characters, "=" after three) and only
// white space may follow it; the bits the padding leaves over must be zero; a group cut short
// without padding fails.
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace bvk
