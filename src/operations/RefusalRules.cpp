#include "operations/RefusalRules.h"

#include <limits>

#include "WirnaFTP/WirnaException.h"
#include "operations/ReplyCodes.h"

namespace KavriWirna {

namespace {

struct RefusalRow {
    RefusalOperation operation;
    int first, last;  // the reply codes the row holds for, both included
    RefusalRule rule;
};

// The reply codes as the session reads them (any int). The result table hands a rule only refusals, from
// kFirstRefusal on, but for the connect's commands, whose rule takes any reply.
constexpr int kFirstCode = std::numeric_limits<int>::min();
constexpr int kFirstRefusal = Reply::FileActionNotTaken;
constexpr int kLastCode = std::numeric_limits<int>::max();

using Op = RefusalOperation;
using C = RefusalCourse;

// An operation's specific ranges before its general one.
constexpr RefusalRow kRows[] = {
    // A missing start directory cannot be told from a closed one by the reply.
    {Op::Open, kFirstCode, kLastCode, {C::NotFoundOrDenied}},
    {Op::Get, kFirstRefusal, kLastCode, {C::NotFoundOrDenied}},
    // The file, then its directory (FTPPutOperation::ProbeFileThenDirectory).
    {Op::Put, kFirstRefusal, kLastCode, {C::Probe, Error::AccessDenied}},
    // 450 ("file unavailable"): the target is taken.
    {Op::Rename, Reply::FileActionNotTaken, Reply::FileActionNotTaken, {C::Fails, Error::AlreadyExists}},
    // The source, then the target (FTPRenameOperation::ProbeSourceAndTarget).
    {Op::Rename, kFirstRefusal, kLastCode, {C::Probe, Error::AccessDenied}},
    // A server without "MDTM", and one that refuses it, leave the time to the parent's listing; a refusal
    // may mean the file is missing.
    {Op::ModTime, Reply::CommandNotUnderstood, Reply::CommandNotUnderstood, {C::GoesOn}},
    {Op::ModTime, kFirstRefusal, kLastCode, {C::NotFoundOrGoesOn}},
    // 500 to 504: the server does not know "SITE CHMOD".
    {Op::ChMod, Reply::CommandNotUnderstood, Reply::CommandNotImplementedForParameter, {C::Fails, Error::NotSupported}},
    {Op::ChMod, kFirstRefusal, kLastCode, {C::NotFoundOrDenied}},
    // The upload stands; the time's refusal is its outcome.
    {Op::SetModTime, kFirstRefusal, kLastCode, {C::GoesOn}},
    // Servers refuse a missing file with the same 550 as a forbidden one.
    {Op::DeleteFile, kFirstRefusal, kLastCode, {C::NotFoundOrDenied}},
    {Op::MkDir, kFirstRefusal, kLastCode, {C::AlreadyExistsOrDenied}},
    // The directory's listing (FTPDeleteDirOperation::ProbeEntries): entries, missing or refused.
    {Op::DeleteDir, kFirstRefusal, kLastCode, {C::Probe, Error::AccessDenied}},
    // A listing refused with 501 names nothing that exists; other refusals are sorted by what the location
    // is (FTPListOperation::RefuseNonDirectory).
    {Op::List, Reply::SyntaxErrorInArguments, Reply::SyntaxErrorInArguments, {C::Fails, Error::NotFound}},
    {Op::List, kFirstRefusal, kLastCode, {C::Probe}},
    {Op::ListNames, Reply::SyntaxErrorInArguments, Reply::SyntaxErrorInArguments, {C::Fails, Error::NotFound}},
    // Some servers refuse to name the entries of an empty directory, with a "no files" reply.
    {Op::ListNames, Reply::FileActionNotTaken, Reply::FileActionNotTaken, {C::ProbeThenGoesOn}},
    {Op::ListNames, Reply::ActionNotTaken, Reply::ActionNotTaken, {C::ProbeThenGoesOn}},
    {Op::ListNames, kFirstRefusal, kLastCode, {C::Probe}},
};

}  // namespace

RefusalRule RefusalRuleFor(RefusalOperation operation, int replyCode) {
    for (const RefusalRow& row : kRows)
        if (row.operation == operation && replyCode >= row.first && replyCode <= row.last) return row.rule;
    return RefusalRule{RefusalCourse::Fails};
}

}  // namespace KavriWirna
