// The error code a channel call throws, for tests that expect failures.
// -1 when the call returns normally.
#pragma once

#include <functional>

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {
namespace test {

inline int ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const WirnaException& failure) {
        return failure.code;
    }
    return -1;
}

}  // namespace test
}  // namespace KavriWirna
