// Conversion of path names between UTF-8 and a server character set named by a plain string.
// Stateless and safe to call from any thread; conversions go through iconv, exactly or not at all.
#pragma once

#include <stdexcept>
#include <string>

#include "Export.h"

namespace Kavri {

// Thrown when a text cannot be converted (invalid or unmappable bytes, unknown character set).
class BRELLIX_API TranscodeError : public std::runtime_error {
public:
    explicit TranscodeError(const std::string& what);
    ~TranscodeError() override;
};

class BRELLIX_API Transcoder {
public:
    // "UTF-8": the character set of remote path names unless a channel says otherwise.
    static std::string DefaultChannelEncoding();
    // True when iconv can convert between `name` and UTF-8 in both directions. An empty name (iconv's
    // "locale charset") and names with "/" (iconv's "//IGNORE", "//TRANSLIT") are refused: a path's bytes
    // must not depend on the locale nor be dropped or approximated.
    static bool IsValidEncoding(const std::string& name);
    // Converts `text` from `encoding` to UTF-8; throws TranscodeError on bytes it cannot convert exactly.
    // When `encoding` names UTF-8 ("UTF-8" or "UTF8", any case) both conversions return `text` unchanged,
    // unchecked.
    static std::string EncodingToUTF8(const std::string& text, const std::string& encoding);
    // Converts UTF-8 `text` to `encoding`; throws TranscodeError on characters it cannot convert exactly.
    static std::string UTF8ToEncoding(const std::string& text, const std::string& encoding);
};

}  // namespace Kavri
