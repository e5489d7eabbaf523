// What a channel call throws, for tests that expect failures: the exception itself, or its error code
// (-1 when the call returns normally).
#pragma once

#include <functional>
#include <optional>

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {
namespace test {

inline std::optional<WirnaException> Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const WirnaException& failure) {
        return failure;
    }
    return std::nullopt;
}

inline int ErrorOf(const std::function<void()>& call) {
    const std::optional<WirnaException> failure = Thrown(call);
    return failure ? failure->code : -1;
}

}  // namespace test
}  // namespace KavriWirna
