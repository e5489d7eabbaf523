// A listing's entries as they arrive, held compactly until they are appended to the caller's vector in one
// step: the vector then grows once, to its final size, instead of doubling and moving every entry on the way.
#pragma once

#include <string>
#include <vector>

#include "WirnaFTP/DirEntry.h"

namespace KavriWirna {

class PendingEntries {
public:
    // Keeps what a listing line gives an entry: `name` (its path), time, size, type, link target,
    // permission bits and the server's unique identity (MachineListingParser::kUniqueText). The URI's
    // other parts and the other auxiliary fields stay empty.
    void Add(const DirEntry& entry, std::string name);
    // Appends the kept entries to `entries` in the order they arrived and forgets them.
    void MoveTo(std::vector<DirEntry>& entries);

private:
    struct Pending {
        std::string name;
        Kavri::TimeStamp modTime;
        long long size;
        int type;
        int linkTargetType;
        int permissions;
        bool exactTime;  // auxFlag
        std::string unique;
    };
    std::vector<Pending> pending_;
};

}  // namespace KavriWirna
