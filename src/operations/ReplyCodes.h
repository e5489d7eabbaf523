// The FTP reply codes the operations test, named once. Refusals begin at 450: a code from there on
// means the server did not do what was asked.
#pragma once

namespace KavriWirna {
namespace Reply {

constexpr int FileStatus = 213;                   // SIZE and MDTM answers
constexpr int EnteringPassiveMode = 227;
constexpr int EnteringExtendedPassiveMode = 229;
constexpr int FileActionDone = 250;               // e.g. a CWD that entered the directory
constexpr int PathCreated = 257;                  // the answer to PWD
constexpr int PendingFurtherInformation = 350;    // RNFR accepted, RNTO awaited
constexpr int ServiceNotAvailable = 421;          // the server closes the connection
constexpr int FileActionNotTaken = 450;           // the first refusal
constexpr int CommandNotUnderstood = 500;
constexpr int SyntaxErrorInArguments = 501;
constexpr int CommandNotImplementedForParameter = 504;
constexpr int ActionNotTaken = 550;
constexpr int StorageExceeded = 552;

// The server did not do what was asked.
constexpr bool IsRefusal(int code) { return code >= FileActionNotTaken; }

}  // namespace Reply
}  // namespace KavriWirna
