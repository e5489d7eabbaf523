// The messages this host shows for the library's error codes: the library carries none of its own.
#pragma once

#include <string>

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

// One line for a failed request: the code's message, its number, and the failure's own text if any.
std::string DescribeFailure(const KavriWirna::WirnaException& failure);

}  // namespace wirnaftp
