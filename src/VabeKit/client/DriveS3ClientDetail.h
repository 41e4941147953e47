#pragma once
// Small helpers that several parts of the object store client share; not for
// use outside the client.
#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "VabeKit/client/DriveS3Error.h"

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

// A transport failure of a `method` request, converted: a read cut short changes nothing
// on the store, however far it went, so it is never taken for a request gone out whole.
DriveS3Error transportFailureOf(std::string_view method, std::exception_ptr failure);

}  // namespace VabeKit::detail
