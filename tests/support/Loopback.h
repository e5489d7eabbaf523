// What the test servers and tests on 127.0.0.1 share: the socket address of a loopback port, and the URL
// that logs in there with a user and password that may hold any character.
#pragma once

#include <netinet/in.h>

#include <string>

namespace KavriWirna {
namespace test {

sockaddr_in LoopbackAddress(int port);

// A blocking socket connected to 127.0.0.1:`port`; -1 when the connect fails.
int ConnectToLoopback(int port);

// "SCHEME://USER:PASSWORD@127.0.0.1:PORT", user and password percent-encoded.
std::string LoopbackUrl(const std::string& scheme, const std::string& user, const std::string& password, int port);

}  // namespace test
}  // namespace KavriWirna
