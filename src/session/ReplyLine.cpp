#include "session/ReplyLine.h"

#include <climits>

namespace KavriWirna {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

long long LeadingInteger64(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(LLONG_MIN) : LLONG_MAX;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<long long>(magnitude);
    return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
}

bool ReplyNumber(const char* text, size_t length, long long& value) {
    size_t i = 4;  // past the code and its space
    if (length <= i || text[3] != ' ') return false;
    unsigned long long number = 0;
    const size_t firstDigit = i;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (number > (static_cast<unsigned long long>(LLONG_MAX) - digit) / 10) return false;
        number = number * 10 + digit;
    }
    if (i == firstDigit) return false;
    while (i < length && IsSpace(text[i])) ++i;
    if (i != length) return false;
    value = static_cast<long long>(number);
    return true;
}

int LeadingInteger(const char* text, size_t length) {
    const long long value = LeadingInteger64(text, length);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool IsFinalReplyLine(const char* text, size_t length) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return length > 3 && digit(text[0]) && digit(text[1]) && digit(text[2]) && text[3] == ' ';
}

}  // namespace KavriWirna
