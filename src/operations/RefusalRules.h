// What each operation makes of the server's refusal, by the reply's code: one row per operation and range
// of codes, carried out by FTPOperation::ApplyRefusalRule where Settle meets the course Refusal or Rule.
#pragma once

namespace KavriWirna {

// The operations with a refusal rule.
enum class RefusalOperation {
    Open,  // a command of the connect (the start directory), whatever its reply
    Get,
    Put,
    Rename,
    ModTime,
    ChMod,
    SetModTime,
    DeleteFile,
    MkDir,
    DeleteDir,
    List,       // a listing in any mode but names alone
    ListNames,  // a listing of names alone (mode 0)
};

// What a refusal leads to. The existence query and the operation's probe ask of the operation's location.
enum class RefusalCourse {
    Fails,                  // the operation fails with the rule's code
    NotFoundOrDenied,       // by the existence query: 14 where nothing is there, otherwise 16
    AlreadyExistsOrDenied,  // by the existence query: 13 where something is there, otherwise 16
    NotFoundOrGoesOn,       // by the existence query: 14 where nothing is there, otherwise as GoesOn
    GoesOn,                 // the operation records the refusal and goes on
    Probe,                  // the operation's own probe throws the code it finds; where it finds none, as Fails
    ProbeThenGoesOn,        // the same; where it finds none, as GoesOn
};

// The code of a rule that fails with the result table's code, as a refusal without a rule does.
constexpr int kResultTableCode = -1;

struct RefusalRule {
    RefusalCourse course;
    int code = kResultTableCode;  // the error code of Fails and Probe
};

// The rule of `operation` for a refusal with the reply code `replyCode`: the first of the operation's rows
// whose range holds the code; Fails with the result table's code where none does.
RefusalRule RefusalRuleFor(RefusalOperation operation, int replyCode);

}  // namespace KavriWirna
