// Conversion of path names between UTF-8 and a server character set named by a plain string.
// Stateless and safe to call from any thread; conversions go through iconv.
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
    // True when iconv can convert between `name` and UTF-8 in both directions.
    static bool IsValidEncoding(const std::string& name);
    // Converts `text` from `encoding` to UTF-8; throws TranscodeError on bytes it cannot convert.
    static std::string EncodingToUTF8(const std::string& text, const std::string& encoding);
    // Converts UTF-8 `text` to `encoding`; throws TranscodeError on characters it cannot convert.
    static std::string UTF8ToEncoding(const std::string& text, const std::string& encoding);
};

}  // namespace Kavri
