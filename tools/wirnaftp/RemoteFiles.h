// The remote side of the tree commands: the names a listing gives and the queries a walk of a remote tree
// makes, run through the command's request runner.
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

namespace wirnaftp {

// The last name of a remote path.
std::string RemoteName(const std::string& path);

// A name from a listing that may become a local file name and a remote path: one plain component.
bool IsPlainName(const std::string& name);

class Batch;

// Every entry of `directory`, those whose names start with "." too: "LIST -al", or MLSD where the server
// offers it. What the listing left out, as it says in a note, `batch` says on a line of its own.
std::vector<KavriWirna::DirEntry> ListEverything(const Invocation& invocation, const std::string& directory,
                                                 Batch& batch);

bool RemoteIsDirectory(const Invocation& invocation, const std::string& path);

}  // namespace wirnaftp
