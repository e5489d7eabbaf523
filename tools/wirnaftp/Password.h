// Where the login comes from: the URL, the environment variable WIRNAFTP_PASSWORD, the user's ~/.netrc, or a
// prompt on the terminal without echo. The password only ever goes into the server's URI; nothing here
// prints it.
#pragma once

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

constexpr char kPasswordVariable[] = "WIRNAFTP_PASSWORD";

// Completes the login of `server` where the URL leaves it open. A URL without a user takes the user and password
// of the ~/.netrc entry for its host, or stays anonymous. A URL with a user but no password takes
// WIRNAFTP_PASSWORD when it is set (set but empty means an empty password), else the password of the ~/.netrc
// entry for the host and that user, else asks on the controlling terminal with echo off. Call it before any
// other thread runs: it handles Ctrl-C itself, putting the terminal back before the program ends. Throws
// std::runtime_error when it has to ask and there is no terminal.
void CompleteLogin(Kavri::URI& server);

}  // namespace wirnaftp
