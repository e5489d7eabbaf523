// The messages this host shows for the library's error codes: the library carries none of its own.
// Safe from any thread; PrintError writes whole lines to stderr.
#pragma once

#include <string>

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

// What the dialogue of a failed request showed: the text of the server's reply with the failure's reply code,
// the verb of the last command sent ("" for none), and whether the request was the connect.
struct Dialogue {
    std::string reply;
    std::string lastVerb;
    bool connecting = false;
};

// What happened in a failed request: the code's message (one per code 0 to 24), its number and the server's
// last reply code, then the failure's own text if any, e.g. "access denied (error 16, reply 550)".
// `subject`: the command and the path that failed, e.g. "get a.txt"; `dialogue`: the server's reply is shown
// where the code leaves the cause open (a refused login, a lost connection, a refusal), e.g. "login refused
// (error 6, reply 530); the server says: Non-anonymous sessions must use encryption.", the last command tells a
// TLS refusal of the data connection from one of the control connection, and a time-out of the connect reads
// as the server's.
std::string DescribeFailure(const KavriWirna::WirnaException& failure, const std::string& subject,
                            const Dialogue& dialogue = {});

// The channel's time limits in seconds, "OpTOut" and "StallTOut" as set: a time-out that can only be the
// stall limit's then reads "timed out: no data for N s". From the thread that describes the failures.
void SetTimeLimits(long operation, long stall);

// Prints the one format of every error line on stderr, "wirnaftp: WHAT: HAPPENED", with control characters
// escaped; WHAT is the command and the path it failed on, or the stage of the program.
void PrintError(const std::string& what, const std::string& happened);

}  // namespace wirnaftp
