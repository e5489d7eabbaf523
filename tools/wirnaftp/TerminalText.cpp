#include "TerminalText.h"

#include <cstdio>

namespace wirnaftp {

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0. Overlong forms and surrogates are not valid.
size_t SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return length;
}

// The code point of the valid UTF-8 sequence of `length` bytes at `i`.
char32_t CodePoint(const std::string& text, size_t i, size_t length) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    char32_t point = byte(i) & (0xff >> (length + 1));
    for (size_t k = 1; k < length; ++k) point = (point << 6) | (byte(i + k) & 0x3f);
    return point;
}

// The characters that change the order in which a terminal shows the text around them.
bool IsBidirectionalControl(char32_t point) {
    return point == 0x061c || point == 0x200e || point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

std::string& Secret() {
    static std::string secret;
    return secret;
}

void AppendHex(std::string& out, unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

}  // namespace

std::string Escaped(const std::string& raw) {
    std::string text = raw;
    const std::string& secret = Secret();
    if (!secret.empty())
        for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += 3) text.replace(at, secret.size(), "***");
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            out += text[i++];
        } else if (byte == '\t' || byte == '\r' || byte == '\n') {
            out += byte == '\t' ? "\\t" : byte == '\r' ? "\\r" : "\\n";
            ++i;
        } else if (const size_t length = byte >= 0x80 ? SequenceLength(text, i) : 0;
                   length > 0 && !(byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
            // U+00A0 and up; C2 80 to C2 9F are the C1 controls
            const char32_t point = CodePoint(text, i, length);
            if (IsBidirectionalControl(point)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
                out += escape;
            } else {
                out.append(text, i, length);
            }
            i += length;
        } else {
            AppendHex(out, byte);
            ++i;
        }
    }
    return out;
}

void HideInText(const std::string& secret) { Secret() = secret; }

}  // namespace wirnaftp
