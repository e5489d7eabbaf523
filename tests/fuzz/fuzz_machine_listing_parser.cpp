// Fuzz target: MachineListingParser on one MLSD line of arbitrary bytes (NUL included), the same bytes as an
// MLST reply and as FEAT reply lines. The input lives in an exactly sized buffer, so any read past it is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "listing/MachineListingParser.h"
#include "session/ServerFeatures.h"

namespace {

using KavriWirna::DirEntry;
using KavriWirna::FactLineOfMlstReply;
using KavriWirna::MachineListingParser;
using KavriWirna::ServerFeatures;

// What a given fact may hold, and that a missing one leaves its field at the default.
void CheckFacts(const DirEntry& entry, const MachineListingParser::Facts& facts) {
    if (entry.type < DirEntry::Other || entry.type > DirEntry::SymbolicLink ||
        entry.linkTargetType != DirEntry::LinkNotResolved || entry.size < 0 || entry.permissions < 0 ||
        entry.permissions > 0777 || entry.modTime.ToInt64() < 0 || (!facts.type && entry.type != DirEntry::Other) ||
        (!facts.size && entry.size != 0) || (!facts.modify && entry.modTime.ToInt64() != 0) ||
        (!facts.mode && entry.permissions != 0) || (facts.enterable && !facts.perm)) {
        std::abort();
    }
}

// A listing entry's name is one plain path component.
void CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\r\n\0", 4)) !=
                                                            std::string::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MachineListingParser parser;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), data, size);
    const std::string_view text(copy.get(), size);

    DirEntry entry;
    MachineListingParser::Facts facts;
    bool unsafeName = false;
    if (parser.ParseListingLine(text, entry, facts, &unsafeName)) {
        CheckFacts(entry, facts);
        CheckName(entry.uri.GetPath());
        if (unsafeName) std::abort();  // an entry's name is never the reason it was refused
    }
    // The path asked is the line's own, so that the facts are read whatever the path.
    const size_t space = text.find(' ');
    const std::string_view named = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (parser.ParseQueryLine(text, named, entry, facts)) CheckFacts(entry, facts);

    std::string_view factLine;
    if (FactLineOfMlstReply(text, factLine)) {
        if (factLine.data() < text.data() || factLine.data() + factLine.size() > text.data() + text.size()) {
            std::abort();
        }
        if (parser.ParseQueryLine(factLine, "/d/x", entry, facts)) CheckFacts(entry, facts);
    }

    ServerFeatures features;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        features.ReadReplyLine(text.substr(start, end - start));
        start = end + 1;
    }
    features.MlstOptsCommand({"type", "unix.mode"});
    features.ReadMlstOptsReply(text);
    features.SendsFact("modify");
    return 0;
}
