// One entry of a remote directory listing: name, modification time, size, kind and permission bits.
// Plain record, copied member by member.
#pragma once

#include <string>

#include "Brellix/TimeStamp.h"
#include "Brellix/URI.h"

namespace KavriWirna {

struct DirEntry {
    enum Type : int { Other = 0, File = 1, Directory = 2, SymbolicLink = 3 };
    enum LinkTarget : int { LinkNotResolved = 0, LinkToFile = 1, LinkToDirectory = 2 };

    Kavri::URI uri;             // the entry's name (or full path) as the path of a URI with an empty scheme, UTF-8
    Kavri::TimeStamp modTime;   // last modification, UTC; 0 when the listing gives none
    long long size = 0;         // bytes, as the listing states it
    int type = Other;           // Type
    int linkTargetType = LinkNotResolved;  // LinkTarget, for symbolic links resolved by the listing
    int permissions = 0;        // Unix bits: 0400 owner read ... 01 others execute
    // auxText[0]: in a machine listing (MLSD), the server's "unique" fact where it gives one: the same for
    // every name that leads to one file or directory (a printable token of at most 64 bytes). The others
    // are left empty by this library.
    std::string auxText[6];
    // true where modTime is exact to the second, in UTC: a machine listing's (MLSD) "modify" fact; false for
    // the times of a plain listing, which may lack the seconds or the time of day.
    bool auxFlag = false;

    bool DenotesDirectory() const {
        return type == Directory || (type == SymbolicLink && linkTargetType == LinkToDirectory);
    }
};

}  // namespace KavriWirna
