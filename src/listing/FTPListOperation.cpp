#include "listing/FTPListOperation.h"

#include <algorithm>

#include "operations/ReplyCodes.h"
#include "WirnaFTP/Brellix/Transcoder.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {

// How a listed name is taken: a host builds local paths from these names, so each must be one plain
// component of the listed directory.
enum class NameVerdict { Keep, SelfOrParent, Unsafe };

// Strips the one trailing "/" that "ls -F" puts after a directory's name.
NameVerdict JudgeName(std::string& name) {
    // A lone "/" keeps its slash and is judged Unsafe below. "docs/" becomes "docs", "../" becomes
    // ".." and is skipped, and "a//" becomes "a/", which is still Unsafe.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty() || name == "." || name == "..") return NameVerdict::SelfOrParent;
    // The explicit length of 4 makes the NUL part of the searched set; without it the string would
    // end before the NUL.
    if (name.find_first_of(std::string("/\r\n\0", 4)) != std::string::npos) return NameVerdict::Unsafe;
    return NameVerdict::Keep;
}

// The stamp moved by `offset` ticks, wrapping instead of overflowing for the absurd times of hostile lines.
Kavri::TimeStamp Shifted(const Kavri::TimeStamp& time, long long offset) {
    return Kavri::TimeStamp(static_cast<long long>(static_cast<unsigned long long>(time.ToInt64()) +
                                                   static_cast<unsigned long long>(offset)));
}

// The listing commands of a mode in the order they are tried, where the server refuses one in the
// directory it entered; "" is libcurl's own ("LIST", "NLST" for names). A form with flags gives way on any
// refusal (some servers take one-letter flags only and read "-al" as a name), one without them on a
// syntax error alone (some servers want an argument).
struct ListingForms {
    const char* forms[4];
    size_t count;
};
constexpr ListingForms kNamesForms = {{"", "NLST ."}, 2};
constexpr ListingForms kPlainForms = {{"", "LIST ."}, 2};
constexpr ListingForms kAllForms = {{"LIST -al", "LIST -a", "", "LIST ."}, 4};

bool GivesWay(const std::string& form, int reply) {
    const bool flags = form.find(" -") != std::string::npos;
    return flags ? Reply::IsRefusal(reply)
                 : reply >= Reply::CommandNotUnderstood && reply <= Reply::CommandNotImplementedForParameter;
}

}  // namespace

FTPListOperation::FTPListOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location,
                                   std::vector<DirEntry>* list, int mode, NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Directory),
      entries(list),
      entryMap(nullptr),
      keyByName(0),
      listingMode(mode),
      splitter([this](const std::string& line) { OnLine(line); }) {
    parser.SetEncoding(session.Settings().pathnameCharset);
    machineParser.SetEncoding(session.Settings().pathnameCharset);
    FollowRefusalRule(mode == NamesOnly ? RefusalOperation::ListNames : RefusalOperation::List,
                      [this] { RefuseNonDirectory(); });
}

FTPListOperation::FTPListOperation(FTPNetChannelProcessor& owner, Kavri::URI location,
                                   std::map<std::string, DirEntry>* map, int mode, int byName,
                                   NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Directory),
      entries(nullptr),
      entryMap(map),
      keyByName(byName),
      listingMode(mode),
      splitter([this](const std::string& line) { OnLine(line); }) {
    parser.SetEncoding(session.Settings().pathnameCharset);
    machineParser.SetEncoding(session.Settings().pathnameCharset);
    FollowRefusalRule(mode == NamesOnly ? RefusalOperation::ListNames : RefusalOperation::List,
                      [this] { RefuseNonDirectory(); });
}

void FTPListOperation::Execute() {
    // Asked before Prepare: FEAT, where it is still due, is an operation of its own.
    machine = (listingMode == Plain || listingMode == All) && session.ListsByMachine();
    Prepare();
    HandlerRegistration<WriteCallbackHandler> registration(session.WriteHandlers(), this);
    HandlerRegistration<DebugCallbackHandler> trace(session.DebugHandlers(), this);
    const size_t firstNew = entries ? entries->size() : 0;
    options.body = true;
    options.namesOnly = listingMode == NamesOnly;
    const CURLcode rc = machine ? PerformMachineListing() : PerformListing();
    TakePendingEntries();
    if (droppedNames > 0)
        session.SetStatusText(std::to_string(droppedNames) + " listing entries with unsafe names dropped");
    if (overrun) throw WirnaException(Error::UnexpectedReply);
    if (!Settle(Phase::Listing, rc)) return;
    if (!splitter.Finish()) throw WirnaException(Error::UnexpectedReply);
    TakePendingEntries();
    if (entries && (listingMode == Plain || listingMode == All)) {
        if (machine) TypeLinksToListedDirectories(firstNew);
        ResolveLinks(firstNew);
    }
}

void FTPListOperation::TypeLinksToListedDirectories(size_t first) {
    for (size_t i = first; i < entries->size(); ++i) {
        DirEntry& entry = (*entries)[i];
        const std::string& unique = entry.auxText[MachineListingParser::kUniqueText];
        if (entry.type == DirEntry::Directory && !unique.empty() && (unique == listedUnique || unique == parentUnique)) {
            entry.type = DirEntry::SymbolicLink;
            entry.linkTargetType = DirEntry::LinkToDirectory;
        }
    }
}

CURLcode FTPListOperation::PerformWith(const std::string& command) {
    options.customRequest = command;
    return Perform();
}

CURLcode FTPListOperation::PerformMachineListing() {
    const CURLcode rc = PerformWith("MLSD");
    // Result 19 with a "not understood" reply: a server that names MLSD in FEAT yet does not take it.
    if (rc != CURLE_FTP_COULDNT_RETR_FILE || delivered != 0 || !GivesWay("MLSD", session.LastReplyCode()))
        return rc;
    session.Login().machineListingRefused = true;
    session.SetStatusText(" * the server refused \"MLSD\": listing with \"LIST\"");
    machine = false;
    return PerformListing();
}

CURLcode FTPListOperation::PerformListing() {
    const ListingForms& forms = listingMode == All ? kAllForms : listingMode == NamesOnly ? kNamesForms : kPlainForms;
    unsigned char& known = session.Login().listingForms[listingMode == All ? 2 : listingMode == NamesOnly ? 0 : 1];
    size_t form = std::min<size_t>(known, forms.count - 1);
    CURLcode rc = PerformWith(forms.forms[form]);
    // Result 19: the listing command was refused in the directory libcurl entered.
    while (rc == CURLE_FTP_COULDNT_RETR_FILE && delivered == 0 && form + 1 < forms.count &&
           GivesWay(forms.forms[form], session.LastReplyCode()))
        rc = PerformWith(forms.forms[++form]);
    if (rc == CURLE_OK && form != known) {
        const auto named = [&](size_t k) {
            return *forms.forms[k] ? std::string(forms.forms[k]) : listingMode == NamesOnly ? "NLST" : "LIST";
        };
        session.SetStatusText(" * the server refused \"" + named(known) + "\": listing with \"" + named(form) + "\"");
        known = static_cast<unsigned char>(form);
    }
    return rc;
}

void FTPListOperation::TakePendingEntries() {
    if (entries) pending.MoveTo(*entries);
}

void FTPListOperation::RefuseNonDirectory() {
    bool isDirectory = false;
    session.IsDirectory(operationUri, isDirectory, listener, false);
    if (!isDirectory) throw WirnaException(Error::NotADirectory);
}

int FTPListOperation::OnDebug(CURL* /*handle*/, curl_infotype type, char* data, size_t size) {
    if (type != CURLINFO_DATA_IN || !data || overrun || halted) return 0;
    tracedBytes += size;
    try {
        if (!splitter.Feed(data, size)) overrun = true;
    } catch (...) {
        halted = true;
    }
    return 0;
}

size_t FTPListOperation::OnWrite(const char* /*data*/, size_t size, size_t count) {
    const size_t n = size * count;
    writtenBytes += n;
    return overrun || halted || writtenBytes > tracedBytes ? 0 : n;
}

void FTPListOperation::OnLine(const std::string& line) {
    // The rest of a chunk may still hold lines after the limit was hit; they are ignored.
    if (overrun) return;
    session.TraceReceivedLine(line);
    // The parser reads a line up to its first NUL, which would cut a name short.
    if (line.find('\0') != std::string::npos) {
        ++droppedNames;
        return;
    }
    DirEntry& entry = lineEntry;
    try {
        if (!ReadLine(line, entry)) return;
    } catch (const Kavri::TranscodeError&) {
        return;  // one name the character set cannot hold costs its entry, not the listing
    }
    std::string name = entry.uri.GetPath();
    switch (JudgeName(name)) {
        case NameVerdict::SelfOrParent:
            return;
        case NameVerdict::Unsafe:
            ++droppedNames;
            return;
        case NameVerdict::Keep:
            break;
    }
    // Exactly kMaxEntries entries are accepted; the next usable one trips the overrun. Skipped and
    // dropped lines do not count towards the limit.
    if (delivered == kMaxEntries) {
        overrun = true;
        return;
    }
    Deliver(entry, std::move(name));
    ++delivered;
}

bool FTPListOperation::ReadLine(const std::string& line, DirEntry& entry) {
    if (machine) {
        MachineListingParser::Facts facts;
        bool unsafeName = false;
        if (!machineParser.ParseListingLine(line, entry, facts, &unsafeName)) {
            if (unsafeName) ++droppedNames;
            const std::string& unique = entry.auxText[MachineListingParser::kUniqueText];
            if (facts.kind == MachineListingParser::Facts::Kind::ListedDirectory) listedUnique = unique;
            if (facts.kind == MachineListingParser::Facts::Kind::ParentDirectory) parentUnique = unique;
            return false;
        }
        return listingMode == All || entry.uri.GetPath()[0] != '.';
    }
    const char* text = line.c_str();
    if (listingMode == Plain || listingMode == All) {
        if (!parser.Parse(text, entry)) return false;
        if (session.Settings().dirListUtc) entry.modTime = Shifted(entry.modTime, session.ListTimeOffset());
        return true;
    }
    entry = DirEntry();
    entry.uri.SetPath(Kavri::Transcoder::EncodingToUTF8(line, session.Settings().pathnameCharset));
    return true;
}

void FTPListOperation::Deliver(DirEntry& entry, std::string name) {
    if (entries) {
        pending.Add(entry, std::move(name));
        return;
    }
    entry.uri.SetPath(name);
    // With keyByName 1 the bare name is the key. Otherwise the key is the listed directory's path
    // plus the name, with a "/" after directories: under "/pub/", directory "docs" gets
    // "/pub/docs/".
    if (keyByName != 1) {
        std::string path = std::move(name);
        if (!path.empty() && path.front() == '/') path.erase(0, 1);
        if (entry.DenotesDirectory() && (path.empty() || path.back() != '/')) path += '/';
        entry.uri.SetPath(operationUri.GetPath() + path);
        entry.uri.SetScheme("");
    }
    // The first entry with a given key wins; a later duplicate changes nothing in the map, though
    // OnLine still counts it.
    entryMap->try_emplace(entry.uri.GetPath(), std::move(entry));
}

void FTPListOperation::ResolveLinks(size_t first) {
    for (size_t i = first; i < entries->size(); ++i) {
        if ((*entries)[i].type != DirEntry::SymbolicLink || (*entries)[i].linkTargetType != DirEntry::LinkNotResolved)
            continue;
        if (session.IsCancelRequested()) throw WirnaException(Error::Cancelled);
        int reply = 0;
        // The probe moves the server's working directory; every later operation starts from the root.
        session.SendLiteral(CwdCommand(absolutePath + (*entries)[i].uri.GetFilename(false)), reply);
        (*entries)[i].linkTargetType =
            reply == Reply::FileActionDone ? DirEntry::LinkToDirectory : DirEntry::LinkToFile;
    }
}

}  // namespace KavriWirna
