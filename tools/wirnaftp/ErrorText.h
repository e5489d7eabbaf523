// The messages this host shows for the library's error codes: the library carries none of its own.
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

// One line for a failed request: the code's message (one per code 0 to 24) and number, then what the failure
// adds (the libcurl result, the server's last reply code, its text), e.g. "access denied (error 16, reply 550)".
std::string DescribeFailure(const KavriWirna::WirnaException& failure);

}  // namespace wirnaftp
