// Turns the fact lines of machine listings ("type=file;size=5;modify=20240314090500; notes.txt", the lines
// of MLSD and the fact line of an MLST reply) into DirEntry records. Keeps only its name encoding: const
// calls may run on any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "WirnaFTP/DirEntry.h"

namespace KavriWirna {

class MachineListingParser {
public:
    // Which facts gave a valid value; a fact that is missing or malformed leaves its DirEntry field at the
    // default (0, Other), so these tell "not given" from a given 0.
    struct Facts {
        bool type = false;
        bool size = false;    // from "size", else "sizd"
        bool modify = false;
        bool mode = false;    // "UNIX.mode"
        bool perm = false;    // "perm", the user's rights on the entry
        bool enterable = false;  // "perm" holds "e": the user may enter the directory
        // What the line names: an entry, or the listed directory ("cdir") or its parent ("pdir").
        enum class Kind { Entry, ListedDirectory, ParentDirectory };
        Kind kind = Kind::Entry;
    };

    // The longest "unique" fact kept; a longer one, or one with bytes outside printable ASCII, is dropped.
    static constexpr size_t kMaxUniqueLength = 64;
    // Where DirEntry carries the server's "unique" fact: an identity of the file or directory itself, the
    // same for every name (link) that leads to it.
    static constexpr size_t kUniqueText = 0;

    // Names are taken as Transcoder::DefaultChannelEncoding().
    MachineListingParser();

    // The character set of the names in the listing; they are converted from it to UTF-8.
    void SetEncoding(const std::string& encoding);

    // One MLSD line without its line end. Resets `entry` and `facts`, then returns true when the line is an
    // entry of the listing: `entry` holds the name (the path of a URI with an empty scheme, UTF-8), the
    // type, size, time and permission bits that valid facts give, `facts` says which, and the "unique" fact
    // in auxText[kUniqueText]. False for a line of another form, for the listed directory and its parent
    // ("cdir", "pdir": `facts.kind` says which, `entry` holds their facts), and for a name that is empty,
    // "." or "..", or holds "/", NUL, CR or LF. A symbolic link is typed SymbolicLink with its target
    // unresolved. Throws Kavri::TranscodeError when the name cannot be converted from the encoding. A
    // non-null `unsafeName` tells whether the line was refused for its name alone: a hostile name, as
    // against a line that is no entry.
    bool ParseListingLine(std::string_view line, DirEntry& entry, Facts& facts, bool* unsafeName = nullptr) const;

    // The fact line of an MLST reply, as FactLineOfMlstReply gives it: the facts of `asked`, the absolute
    // path queried as it was sent. Resets `entry` and `facts` and fills them as above but leaves the name
    // empty (the caller knows what it asked for); "cdir" and "pdir" read as Directory. False for a line of
    // another form, and for a line that names another path: the line's path must be `asked`, a part of it
    // that ends it and starts at a component (a relative spelling), or its last component; a "/" at its end
    // is passed over.
    bool ParseQueryLine(std::string_view line, std::string_view asked, DirEntry& entry, Facts& facts) const;

private:
    std::string encoding;
};

// The fact line of an MLST reply: `reply` is the whole reply text, "250-" first line, lines that start
// with a space, "250 " last line, lines ending in CRLF or LF. True with `factLine` (a view into `reply`,
// without the leading space and line end) when exactly one line starts with a space; false for any other
// reply, such as a refusal or a reply with no or several fact lines.
bool FactLineOfMlstReply(std::string_view reply, std::string_view& factLine);

}  // namespace KavriWirna
