// The mirror command: a tree kept the same as another, in one direction, copying only what is missing or
// differs (size, or modification time to the second where the server gives it).
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

namespace wirnaftp {

// mirror [-n] [--delete] [-L] REMOTE [LOCAL], and with -R LOCAL [REMOTE] the other way.
Action Mirror(const std::vector<std::string>& args);

}  // namespace wirnaftp
