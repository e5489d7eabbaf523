// The get and put commands: one file, several files or remote patterns, and whole directory trees (-r); and rm,
// of one file or (-r) of a remote tree.
// Each turns its arguments into a plan (TransferPlan.h) that one runner carries out; a batch keeps going after
// a file's failure, reports each one, and fails at the end if any did (Batch.h).
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

namespace wirnaftp {

Action Get(const std::vector<std::string>& args);
Action Put(const std::vector<std::string>& args);
Action Rm(const std::vector<std::string>& args);

}  // namespace wirnaftp
