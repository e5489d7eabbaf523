/*
 * Answers what an operation does with the server's root by indexing a constant table with the
 * operation's enum value, which a compile-time check keeps in step with the enum.
 */
#include "operations/RootRules.h"

#include <cstddef>
#include <iterator>

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {

namespace {

struct RootRow {
    RootOperation operation;
    RootRule rule;
};

// In the order of RootOperation.
constexpr RootRow kRootRows[] = {
    {RootOperation::Size, {RootCourse::Fails, Error::IsADirectory}},
    {RootOperation::Rename, {RootCourse::Fails, Error::AccessDenied}},
    {RootOperation::ModTime, {RootCourse::Fails, Error::AccessDenied}},
    {RootOperation::DeleteFile, {RootCourse::Fails, Error::IsADirectory}},
    {RootOperation::MkDir, {RootCourse::Fails, Error::AlreadyExists}},
    {RootOperation::DeleteDir, {RootCourse::Fails, Error::AccessDenied}},
    {RootOperation::FileNameExists, {RootCourse::AnswersTrue}},
    {RootOperation::IsDir, {RootCourse::AnswersTrue}},
    {RootOperation::GetPermissions, {RootCourse::SkipsFacts}},
};

constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < std::size(kRootRows); ++i)
        if (static_cast<std::size_t>(kRootRows[i].operation) != i) return false;
    // The loop catches swapped or repeated rows, this count a missing last one. GetPermissions
    // must stay the last enumerator, or give way here to the new last one.
    return std::size(kRootRows) == static_cast<std::size_t>(RootOperation::GetPermissions) + 1;
}
static_assert(RowsInOrder(), "one row per RootOperation, in its order");

}  // namespace

// No search and no range check: MkDir is 4, so the fifth row answers, Fails with AlreadyExists.
RootRule RootRuleFor(RootOperation operation) { return kRootRows[static_cast<std::size_t>(operation)].rule; }

}  // namespace KavriWirna
