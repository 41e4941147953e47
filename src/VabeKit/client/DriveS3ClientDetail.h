#pragma once
// Small helpers that several parts of the object store client share; not for
// use outside the client.
#include <map>
#include <string>
#include <string_view>

namespace VabeKit::detail {

// The four replacements of text placed inside an element of a request document:
// "&", "<", ">" and the double quote. The apostrophe stays, as the store expects.
std::string xmlEscaped(std::string_view text);

// The lowercase hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// The Content-MD5 header value of a body: the base64 of its MD5.
std::string contentMD5(std::string_view bytes);

// Sets a header, replacing any set before under a name that differs only in case:
// a request must not carry both, since only one of them would be signed.
void setHeader(std::map<std::string, std::string>& headers, const std::string& name, std::string value);

}  // namespace VabeKit::detail
