/*
 * Copies the fields a listing fills from a DirEntry into a small record and later rebuilds full
 * entries from those records, so a field left out of either copy reaches the caller at its
 * default.
 */
#include "listing/PendingEntries.h"

#include "listing/MachineListingParser.h"

#include <utility>

namespace KavriWirna {

void PendingEntries::Add(const DirEntry& entry, std::string name) {
    pending_.push_back({std::move(name), entry.modTime, entry.size, entry.type, entry.linkTargetType,
                        entry.permissions, entry.auxFlag, entry.auxText[MachineListingParser::kUniqueText]});
}

void PendingEntries::MoveTo(std::vector<DirEntry>& entries) {
    entries.reserve(entries.size() + pending_.size());
    for (Pending& kept : pending_) {
        DirEntry& entry = entries.emplace_back();
        entry.uri.SetPath(std::move(kept.name));
        entry.modTime = kept.modTime;
        entry.size = kept.size;
        entry.type = kept.type;
        entry.linkTargetType = kept.linkTargetType;
        entry.permissions = kept.permissions;
        entry.auxFlag = kept.exactTime;
        entry.auxText[MachineListingParser::kUniqueText] = std::move(kept.unique);
    }
    // The loop moved the strings out, so without this a second call would append the same entries
    // again with unspecified names.
    pending_.clear();
}

}  // namespace KavriWirna
