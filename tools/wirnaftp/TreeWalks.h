// The walks of a whole tree into a plan of transfers, shared by the tree copies (get -r, put -r) and mirror:
// every name, those starting with "." too; links skipped with one line unless followed, no directory twice.
#pragma once

#include <string>

#include "TransferPlan.h"

namespace wirnaftp {

// Adds the remote tree `remote` as the local directory `local`: a MakeLocalDirectory step per directory,
// a Download per file (with the listing's size, and its time where exact).
void WalkRemoteTree(const Invocation& invocation, Batch& batch, Plan& plan, const std::string& remote,
                    const std::string& local, bool followLinks);

// Adds the local tree `local` as the remote directory `remote`: a MakeRemoteDirectory step per directory,
// an Upload per file.
void WalkLocalTree(Batch& batch, Plan& plan, const std::string& local, const std::string& remote, bool followLinks);

}  // namespace wirnaftp
