#include "WirnaFTP/Brellix/Transcoder.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

namespace Kavri {

TranscodeError::TranscodeError(const std::string& what) : std::runtime_error(what) {}
TranscodeError::~TranscodeError() = default;

namespace {

bool NamesUTF8(const std::string& encoding) {
    return strcasecmp(encoding.c_str(), "UTF-8") == 0 || strcasecmp(encoding.c_str(), "UTF8") == 0;
}

// iconv takes an empty name as the locale's character set and suffixes such as "//IGNORE" or
// "//TRANSLIT" as licence to drop or approximate characters; neither may select a path's bytes.
bool IsPlainName(const std::string& encoding) {
    return !encoding.empty() && encoding.find('/') == std::string::npos;
}

// One iconv conversion descriptor, opened per conversion so that no state is shared between threads.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : to_(to),
          from_(from),
          descriptor_(IsPlainName(to) && IsPlainName(from) ? iconv_open(to.c_str(), from.c_str()) : Invalid()) {}
    ~Converter() {
        if (IsOpen()) iconv_close(descriptor_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return descriptor_ != Invalid(); }

    // Throws TranscodeError on bytes that are invalid in the source or have no exact counterpart in the target.
    std::string Convert(const std::string& text) {
        if (!IsOpen()) Fail("unknown character set");
        std::string output(text.size() * 2 + 16, '\0');
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        size_t produced = 0;
        // The last round, with a null input, ends a stateful target's shift sequence.
        for (bool flushing = false;;) {
            char* out = &output[produced];
            size_t outLeft = output.size() - produced;
            size_t rc = flushing ? iconv(descriptor_, nullptr, nullptr, &out, &outLeft)
                                 : iconv(descriptor_, &in, &inLeft, &out, &outLeft);
            produced = output.size() - outLeft;
            if (rc == static_cast<size_t>(-1)) {
                if (errno != E2BIG) Fail("invalid or unmappable bytes");
                output.resize(output.size() * 2);
                continue;
            }
            // A positive count means characters were replaced by approximations: the bytes would name another path.
            if (rc != 0) Fail("inexact conversion");
            if (flushing) break;
            flushing = true;
        }
        output.resize(produced);
        return output;
    }

private:
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

    [[noreturn]] void Fail(const char* cause) const {
        throw TranscodeError(std::string(cause) + " converting from \"" + from_ + "\" to \"" + to_ + "\"");
    }

    std::string to_;
    std::string from_;
    iconv_t descriptor_;
};

}  // namespace

std::string Transcoder::DefaultChannelEncoding() { return "UTF-8"; }

bool Transcoder::IsValidEncoding(const std::string& name) {
    return Converter("UTF-8", name).IsOpen() && Converter(name, "UTF-8").IsOpen();
}

std::string Transcoder::EncodingToUTF8(const std::string& text, const std::string& encoding) {
    if (NamesUTF8(encoding)) return text;
    return Converter("UTF-8", encoding).Convert(text);
}

std::string Transcoder::UTF8ToEncoding(const std::string& text, const std::string& encoding) {
    if (NamesUTF8(encoding)) return text;
    return Converter(encoding, "UTF-8").Convert(text);
}

}  // namespace Kavri
