// Reading numbers at the start of FTP reply lines and listing fields, as atoi and _atoi64 read them,
// but bounded by the given length (reply data is not NUL-terminated) and free of overflow.
#pragma once

#include <cstddef>
#include <string>

namespace KavriWirna {

// Skips leading white space, reads an optional sign and the digits that follow; 0 when there are none.
// Values beyond the type's range saturate.
long long LeadingInteger64(const char* text, size_t length);
int LeadingInteger(const char* text, size_t length);
inline int LeadingInteger(const std::string& text) { return LeadingInteger(text.data(), text.size()); }
inline long long LeadingInteger64(const std::string& text) { return LeadingInteger64(text.data(), text.size()); }

}  // namespace KavriWirna
