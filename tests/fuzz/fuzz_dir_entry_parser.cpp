// Fuzz target: FTPDirEntryParser::Parse on one listing line of arbitrary bytes.
// The input is the line up to its first NUL, in an exactly sized buffer, so any read past its end is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "listing/FTPDirEntryParser.h"

namespace {

using KavriWirna::DirEntry;
using KavriWirna::FTPDirEntryParser;

// Recognised entries must at least be usable: a name, a known type, permission bits only.
void CheckSane(const DirEntry& entry) {
    if (entry.uri.GetPath().empty() || entry.type < DirEntry::Other || entry.type > DirEntry::SymbolicLink ||
        entry.permissions < 0 || entry.permissions > 0777 || entry.linkTargetType != DirEntry::LinkNotResolved) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Years are guessed around now: once in 2025, once past the 32-bit seconds limit of 2038.
    static FTPDirEntryParser parsers[] = {FTPDirEntryParser([] { return 1736467200LL; }),
                                          FTPDirEntryParser([] { return 4102444800LL; })};
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), data, length);
    line[length] = '\0';
    for (FTPDirEntryParser& parser : parsers) {
        DirEntry entry;
        if (parser.Parse(line.get(), entry)) CheckSane(entry);
    }
    return 0;
}
