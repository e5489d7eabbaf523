// What each operation does with a location that is the server's root, which it never asks the server
// about: one row per operation, applied by FTPOperation::ApplyRootRule where the operation checks.
#pragma once

namespace KavriWirna {

// The operations with a rule for the server's root.
enum class RootOperation {
    Size,
    Rename,          // the source is the root
    ModTime,         // its listing fallback: the root is in no parent's listing
    DeleteFile,
    MkDir,
    DeleteDir,
    FileNameExists,
    IsDir,
    GetPermissions,  // its "MLST" query, not asked for the root
};

// What the root leads to.
enum class RootCourse {
    Fails,        // the operation fails with the rule's code
    AnswersTrue,  // the operation answers true without a command
    SkipsFacts,   // the operation goes on without its "MLST" query
};

struct RootRule {
    RootCourse course;
    int code = 0;  // the error code of Fails
};

// The rule of `operation` for the server's root.
RootRule RootRuleFor(RootOperation operation);

}  // namespace KavriWirna
