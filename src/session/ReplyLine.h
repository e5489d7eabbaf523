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

// The one number a reply line carries after its code and a space, as "213 1048576\r\n" carries 1048576:
// digits only, then nothing but white space. False, `value` untouched, for a sign, no digits, any other
// text, or a value beyond 64 bits: a server's nonsense is never read as a number.
bool ReplyNumber(const char* text, size_t length, long long& value);

}  // namespace KavriWirna
