// Where the server password comes from: the URL, the environment variable WIRNAFTP_PASSWORD, or a prompt on
// the terminal without echo. The password only ever goes into the server's URI; nothing here prints it.
#pragma once

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

constexpr char kPasswordVariable[] = "WIRNAFTP_PASSWORD";

// Whether `server` names a user but carries no password, so that CompletePassword has to find one.
bool NeedsPassword(const Kavri::URI& server);

// Fills in the password of a `server` that NeedsPassword: WIRNAFTP_PASSWORD when it is set (set but empty
// means an empty password), otherwise asked for on the controlling terminal with echo off. Call it before
// any other thread runs: it handles Ctrl-C itself, putting the terminal back before the program ends.
// Throws std::runtime_error when there is no terminal to ask.
void CompletePassword(Kavri::URI& server);

}  // namespace wirnaftp
