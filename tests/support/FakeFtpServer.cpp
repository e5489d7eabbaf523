// The fake FTP server: an accept thread and one thread per control connection, all waits in poll().
#include "support/FakeFtpServer.h"
#include "support/FakeTls.h"
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace KavriWirna {
namespace test {

namespace {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    // The source is left with -1, so one object alone closes the descriptor.
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { Close(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Close() {
        // The member is set to -1 before close runs, which makes a second Close, or the destructor
        // after a Close, do nothing.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Gives the descriptor up without closing it; from then on the caller has to.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Adds one to the eventfd's counter, which keeps it readable until somebody reads it. A pulse sent
// before the other side polls is therefore not lost.
void Pulse(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(eventFd, &one, sizeof one);
}

std::string Upper(std::string text) {
    // The parameter is unsigned char because toupper is undefined for the negative values that a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// `path` made absolute against `base` (itself absolute) with ".", ".." and empty components folded.
std::string ResolvePath(const std::string& base, const std::string& path) {
    // Works as a stack of components: "/pub/a" with "../b//c/." pushes pub and a, pops a, then
    // pushes b and c, which gives "/pub/b/c". A ".." at the root has nothing to pop and is
    // dropped.
    std::vector<std::string> parts;
    auto add = [&parts](const std::string& text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos) end = text.size();
            const std::string part = text.substr(start, end - start);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            // For the last component `end` is the text's size, so this steps past it and ends the
            // loop.
            start = end + 1;
        }
    };
    if (path.empty() || path[0] != '/') add(base);
    add(path);
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

// Needs an absolute path as ResolvePath makes them, without a slash at the end: "/a/b" gives "/a",
// and both "/a" and "/" give "/".
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The socket is bound but does not listen yet; OpenPassive relies on that for a port that refuses
// connections. Port 0 lets the kernel pick one, and an empty UniqueFd reports failure.
UniqueFd LoopbackSocket(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(port);
    if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// Small writes go out at once: replies such as 150 and 226 in a row would otherwise wait for a delayed ACK.
void DisableNagle(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Responses

Response Response::Normal() { return {}; }

// Perform sends `text` in place of running the command's handler, so the command has no effect on
// the tree or on the session.
Response Response::Reply(std::string text) {
    Response response;
    response.action = Action::Reply;
    response.text = std::move(text);
    return response;
}

// Ends the control connection without an answer to the command.
Response Response::Drop() {
    Response response;
    response.action = Action::Drop;
    return response;
}

// Holds the command until ReleaseStalls and then runs its normal handler, so the usual reply still
// comes, only late.
Response Response::Stall() {
    Response response;
    response.action = Action::Stall;
    return response;
}

// Takes effect on PASV, EPSV, PORT and EPRT, whose handlers store the fault with the data
// connection they prepare. On a transfer command it changes nothing.
Response Response::FailData(DataFault fault) {
    Response response;
    response.dataFault = fault;
    return response;
}

// The transfer sends at most `bytes` bytes, closes the data connection and then gives `reply`
// where "226 Transfer complete." would have come.
Response Response::CutAfter(std::size_t bytes, std::string reply) {
    Response response;
    response.cutAfter = bytes;
    response.text = std::move(reply);
    return response;
}

// Each size is sent by a call of its own and the remainder in one more: sizes 3 and 2 with ten
// bytes of payload give 3, 2 and 5.
Response Response::InChunks(std::vector<std::size_t> sizes) {
    Response response;
    response.chunkSizes = std::move(sizes);
    return response;
}

// Sends `bytes` bytes of repeated filler where the payload, or what the chunks have left of it,
// would have gone.
Response Response::FloodData(std::string filler, std::size_t bytes) {
    Response response;
    response.dataFiller = std::move(filler);
    response.dataBytes = bytes;
    return response;
}

Response Response::MidDataFault(MidData fault, std::size_t bytes) {
    Response response;
    response.midData = fault;
    response.midDataAt = bytes;
    return response;
}

// Stops in the middle of the data until ReleaseStalls; then the rest of the payload and the final
// reply follow.
Response Response::StallAfter(std::size_t bytes) { return MidDataFault(MidData::Stall, bytes); }

// Closes both connections once that much data has gone, without a final reply.
Response Response::DropAfter(std::size_t bytes) { return MidDataFault(MidData::Drop, bytes); }

// Closes the data connection after that much data and holds back only the final reply. The
// remaining payload is not sent after the release.
Response Response::StallReplyAfter(std::size_t bytes) { return MidDataFault(MidData::CloseThenStall, bytes); }

// Works on a copy, like the other const modifiers, so calls can be chained and the response they
// start from stays as it was. The flood follows the text of a scripted reply before its line end;
// normal replies ignore it.
Response Response::WithFlood(std::string filler, std::size_t bytes) const {
    Response response = *this;
    response.floodFiller = std::move(filler);
    response.floodBytes = bytes;
    return response;
}

// After the payload has gone out once it is sent again and again, until the client closes or the
// server stops.
Response Response::Endless() {
    Response response;
    response.endless = true;
    return response;
}

Response Response::StallFinalReply() {
    // SendData limits the position to the payload's size, so the largest value means that the
    // whole payload goes out before the stall.
    return StallReplyAfter(std::numeric_limits<std::size_t>::max());
}

Response Response::WithoutLineEnd() const {
    Response response = *this;
    response.lineEnd = false;
    return response;
}

// The connection closes after the command's reply, and after an extra reply if there is one.
Response Response::ThenDrop() const {
    Response response = *this;
    response.dropAfter = true;
    return response;
}

// Sends a second reply directly after the command's own, without the client having asked for it.
Response Response::ThenReply(std::string reply) const {
    Response response = *this;
    response.extraReply = std::move(reply);
    return response;
}

// ---------------------------------------------------------------------------------------------------------
// The in-memory tree: one node per absolute path, "/" always present, with the outcomes a Unix server's
// file system would give. Not locked itself: the server's mutex guards it.

class FakeFtpServer::FileTree {
public:
    // A non-empty linkTarget is what makes a node a link. ResolvePath returns at least "/", so a
    // link cannot lack one. Links have `directory` false, and code that cares about the difference
    // must test linkTarget as well.
    struct Node {
        bool directory = false;
        std::string content;
        unsigned mode = 0;
        std::time_t modTime = kDefaultModTime;
        std::string linkText;    // a link: the target as given
        std::string linkTarget;  // a link: the target's absolute path
        unsigned id = 0;         // what MLST and MLSD give as "unique"
    };
    // Bounds the walk when links lead in a circle; without it, two links that point to each other
    // would keep Followed going for good.
    static constexpr int kMaxLinkHops = 32;

    FileTree() { nodes_["/"] = Directory(); }

    // `path` with every link among its directories replaced by the path it leads to.
    std::string ThroughLinks(std::string path) const {
        // With "/l" linked to "/data", "/l/a.txt" becomes "/data/a.txt". The search then starts
        // over from the root, since the target's own directories may be links. Only parts that end
        // before a slash are tested, so a link in last place stays.
        for (int hop = 0; hop < kMaxLinkHops; ++hop) {
            bool replaced = false;
            for (std::size_t slash = path.find('/', 1); slash != std::string::npos && !replaced;
                 slash = path.find('/', slash + 1)) {
                const Node* node = Find(path.substr(0, slash));
                if (node && !node->linkTarget.empty()) {
                    path = ResolvePath("/", node->linkTarget + path.substr(slash));
                    replaced = true;
                }
            }
            if (!replaced) break;
        }
        return path;
    }
    // ThroughLinks, and through a link at the end too.
    std::string Followed(const std::string& path) const {
        std::string result = ThroughLinks(path);
        for (int hop = 0; hop < kMaxLinkHops; ++hop) {
            const Node* node = Find(result);
            if (!node || node->linkTarget.empty()) break;
            // The new path can have links among its directories too, hence ThroughLinks again. A
            // dangling link ends the loop at the missing target's path, for which Find then
            // returns null.
            result = ThroughLinks(node->linkTarget);
        }
        return result;
    }
    void AddLink(const std::string& path, const std::string& target) {
        Node link;
        link.mode = 0777;
        link.linkText = target;
        // A relative target counts from the directory that holds the link: "../x" in "/pub/l"
        // leads to "/x". The text is kept as given for listings, and the target need not exist.
        link.linkTarget = ResolvePath(ParentOf(path), target);
        link.id = nextId_++;
        nodes_[path] = std::move(link);
    }

    // The pointer refers into the map and holds as long as the node stays there, so it must not be
    // used after the server's mutex is released.
    const Node* Find(const std::string& path) const {
        auto found = nodes_.find(path);
        return found == nodes_.end() ? nullptr : &found->second;
    }
    // Whatever is not a directory counts, a link included. Callers that want the link's target
    // pass a path that has gone through Followed.
    const Node* FindFile(const std::string& path) const {
        const Node* node = Find(path);
        return node && !node->directory ? node : nullptr;
    }
    bool IsDirectory(const std::string& path) const {
        const Node* node = Find(path);
        return node && node->directory;
    }

    void MakeDirectories(const std::string& path) {
        if (path == "/") return;
        MakeDirectories(ParentOf(path));
        // emplace leaves an existing node alone, whatever its kind, so content and mode survive.
        // Directory() is evaluated even then and uses up an id, which leaves gaps in the numbering
        // but no duplicates.
        nodes_.emplace(path, Directory());
    }
    bool CanStore(const std::string& path) const {
        // An existing file or link may be overwritten, a directory may not, and the parent must
        // already be there.
        return path != "/" && IsDirectory(ParentOf(path)) && !IsDirectory(path);
    }
    // Requires CanStore(path).
    void PutFile(const std::string& path, std::string content, std::time_t modTime) {
        // Overwriting builds a new node: mode and id start afresh, and a link at `path` turns into
        // a plain file.
        Node file;
        file.content = std::move(content);
        file.mode = 0644;
        file.modTime = modTime;
        file.id = nextId_++;
        nodes_[path] = std::move(file);
    }
    bool SetModTime(const std::string& path, std::time_t modTime) {
        auto found = nodes_.find(path);
        if (found == nodes_.end() || found->second.directory || !found->second.linkTarget.empty()) return false;
        found->second.modTime = modTime;
        return true;
    }
    bool MakeDirectory(const std::string& path) {
        // The checks run first, so the node is created only if the name is free and its parent is
        // a directory.
        return !Find(path) && IsDirectory(ParentOf(path)) && nodes_.emplace(path, Directory()).second;
    }
    // On a link this removes the link itself and leaves the target alone.
    bool RemoveFile(const std::string& path) { return FindFile(path) && nodes_.erase(path); }
    bool RemoveDirectory(const std::string& path) {
        return path != "/" && IsDirectory(path) && Children(path).empty() && nodes_.erase(path);
    }
    bool SetMode(const std::string& path, unsigned mode) {
        auto found = nodes_.find(path);
        if (found == nodes_.end()) return false;
        // Keeps the nine permission bits. SITE CHMOD accepts values up to 07777, so the bits above
        // them are dropped here.
        found->second.mode = mode & 0777;
        return true;
    }

    // Moves `from` and everything below it to `to`, as rename(2) does: onto itself it does nothing, a file
    // replaces a file; it fails when `to` is another existing node, has no directory as parent, or lies
    // inside `from`.
    bool Move(const std::string& from, const std::string& to) {
        if (from == to) return Find(from) != nullptr;
        // The slash at the end keeps "/ab" from counting as something inside "/a".
        const std::string inside = from + "/";
        if (!Find(from) || from == "/" || !IsDirectory(ParentOf(to)) || to.rfind(inside, 0) == 0) return false;
        if (const Node* target = Find(to)) {
            if (target->directory || Find(from)->directory) return false;
            // The old file has to go first, because inserting a node under a key that is taken
            // would leave the old one in place.
            nodes_.erase(to);
        }
        // The paths are collected before anything moves, since extracting nodes would disturb the
        // iteration. The map is sorted, so the entries that start with `inside` lie side by side
        // from lower_bound on.
        std::vector<std::string> moved{from};
        for (auto it = nodes_.lower_bound(inside); it != nodes_.end() && it->first.rfind(inside, 0) == 0; ++it)
            moved.push_back(it->first);
        for (const std::string& path : moved) {
            auto node = nodes_.extract(path);
            // Moving "/a" to "/b" turns "/a/x" into "/b" + "/x". extract keeps the node, so its
            // content, times and id survive the rename.
            node.key() = to + path.substr(from.size());
            nodes_.insert(std::move(node));
        }
        return true;
    }

    // What LIST (Unix long format) or NLST (bare names) shows for a directory or a file; each line ends
    // with CR LF. Times within half a year before `now` show the clock time, older ones the year.
    std::string Listing(const std::string& path, bool namesOnly, std::time_t now, bool dotFiles = true) const {
        // A path that is not a directory is listed as its own single entry.
        const std::vector<std::string> paths = IsDirectory(path) ? Children(path) : std::vector<std::string>{path};
        std::string text;
        for (const std::string& entry : paths)
            if (dotFiles || NameOf(entry)[0] != '.')
                text += (namesOnly ? NameOf(entry) : LongFormat(NameOf(entry), nodes_.at(entry), now)) + "\r\n";
        return text;
    }

    // The MLST and MLSD facts of the node at `path` (a link as what it leads to when `follow`), those of
    // `sent` that apply, as "fact=value;" in the order FEAT lists them; `type` replaces the type fact's
    // value where given ("cdir", "pdir"). Empty for a missing node.
    std::string MachineFacts(const std::string& path, bool follow, const std::set<std::string>& sent,
                             const char* type = nullptr) const {
        const Node* node = Find(follow ? Followed(path) : path);
        if (!node) return "";
        const bool link = !node->linkTarget.empty();
        const bool directory = node->directory;
        std::string facts;
        // Facts the connection did not ask for are left out here, so the order of the calls below
        // alone decides the order of the output.
        const auto add = [&](const char* fact, const std::string& value) {
            if (sent.count(fact)) facts += std::string(fact) + "=" + value + ";";
        };
        add("type", type ? type : link ? "OS.unix=symlink" : directory ? "dir" : "file");
        add("perm", directory ? "flcdmpe" : "adfrw");
        // For a link the size is the length of its target text, as lstat reports it.
        if (!directory) add("size", std::to_string(link ? node->linkText.size() : node->content.size()));
        std::tm time{};
        ::gmtime_r(&node->modTime, &time);
        char modify[32];
        std::snprintf(modify, sizeof modify, "%04d%02d%02d%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1,
                      time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
        add("modify", modify);
        char unique[32];
        // The id is padded to five hexadecimal digits: id 18 gives "fe00012".
        std::snprintf(unique, sizeof unique, "fe%05x", node->id);
        add("unique", unique);
        char mode[16];
        std::snprintf(mode, sizeof mode, "0o%o", node->mode);
        add("unix.mode", mode);
        add("unix.uid", "1000");
        add("unix.gid", "1000");
        return facts;
    }
    // The names of the nodes in `directory`, in order.
    std::vector<std::string> ChildNames(const std::string& directory) const {
        std::vector<std::string> names;
        for (const std::string& child : Children(directory)) names.push_back(NameOf(child));
        return names;
    }

private:
    // Not static, because each directory takes the next id.
    Node Directory() {
        Node directory;
        directory.directory = true;
        directory.mode = 0755;
        directory.id = nextId_++;
        return directory;
    }

    std::vector<std::string> Children(const std::string& directory) const {
        const std::string prefix = directory == "/" ? "/" : directory + "/";
        std::vector<std::string> children;
        // Starts at the prefix and stops at the first path without it. For "/pub/", "/pub/a" is
        // kept, while "/pub/a/b" has a further slash and is skipped. The size test keeps the root
        // from being its own child.
        for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.rfind(prefix, 0) == 0; ++it) {
            if (it->first.size() > prefix.size() && it->first.find('/', prefix.size()) == std::string::npos)
                children.push_back(it->first);
        }
        return children;
    }

    static std::string LongFormat(const std::string& name, const Node& node, std::time_t now) {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const bool link = !node.linkTarget.empty();
        std::string permissions = node.directory ? "d" : link ? "l" : "-";
        // Goes from the owner's read bit down to the others' execute bit, and (8 - bit) % 3 picks
        // the letter: 0644 gives "rw-r--r--".
        for (int bit = 8; bit >= 0; --bit) permissions += (node.mode >> bit & 1) ? "rwx"[(8 - bit) % 3] : '-';
        std::tm time{};
        ::gmtime_r(&node.modTime, &time);
        // A time after `now` does not count as recent, so such an entry shows its year.
        const bool recent = node.modTime <= now && now - node.modTime < 182 * 24 * 3600;
        char date[32];
        if (recent)
            std::snprintf(date, sizeof date, "%s %02d %02d:%02d", kMonths[time.tm_mon], time.tm_mday, time.tm_hour,
                          time.tm_min);
        else
            std::snprintf(date, sizeof date, "%s %02d  %04d", kMonths[time.tm_mon], time.tm_mday, time.tm_year + 1900);
        // The buffer holds just the fixed columns. The name is appended to a string afterwards, so
        // a long one is not cut.
        char line[128];
        std::snprintf(line, sizeof line, "%s %4d ftp      ftp      %12zu %s ", permissions.c_str(),
                      node.directory ? 2 : 1,
                      node.directory ? std::size_t{4096} : link ? node.linkText.size() : node.content.size(), date);
        return line + name + (link ? " -> " + node.linkText : "");
    }

    // Keys are absolute paths as ResolvePath writes them. The sorted order matters: Children and
    // Move find a subtree as one contiguous range.
    std::map<std::string, Node> nodes_;
    // Increased for each node made, so a file that is overwritten shows a new "unique" fact.
    unsigned nextId_ = 1;
};

// ---------------------------------------------------------------------------------------------------------
// One control connection, served on its own thread. Every wait is a poll() that also watches the
// connection's wake-up eventfd (pulsed on stop and on ReleaseStalls) and the control socket, so that a
// client that goes away or a stopping server ends any wait.

class FakeFtpServer::Connection {
public:
    Connection(FakeFtpServer& server, int controlFd, std::size_t index, unsigned releaseMark)
        : server_(server), control_(controlFd), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), index_(index),
          releaseMark_(releaseMark) {}

    // Called with the server's mutex held; `wake_` is fixed from construction on.
    void Wake() const { Pulse(wake_.Get()); }

    void Run() {
        if (wake_) {  // without it nothing could end a wait: serve nothing
            // The greeting goes through the same script handling as a command, under the empty
            // verb, so a test can replace, stall or drop it.
            Perform(Command{"", "", TakeScript("", std::nullopt)}, &Connection::Greet);
            std::string line;
            while (open_ && ReadLine(line)) Serve(line);
        }
        // The sockets are closed before the connection is counted as closed, so whoever
        // WaitForClosedConnections wakes finds the control and passive sockets closed already.
        control_.Close();
        data_ = DataSetup();
        std::lock_guard<std::mutex> lock(server_.mutex_);
        ++server_.closedConnections_;
        server_.changed_.notify_all();
    }

private:
    struct Command {
        std::string verb;  // upper case
        std::string argument;
        Response response;
    };
    using Handler = void (Connection::*)(const Command&);
    // Ready means that the awaited descriptor can be used, Input that control bytes were added to
    // input_, and Woken that a pulse came. After the last two the caller checks its own condition
    // and waits again.
    enum class Wait { Ready, Input, Woken, Closed };

    // The data connection that PASV, EPSV, PORT or EPRT prepared for the next transfer command.
    struct DataSetup {
        enum class Mode { None, Passive, Active } mode = Mode::None;
        UniqueFd listener;  // passive: the listener (or a bound socket that refuses connections)
        sockaddr_in activeAddress{};
        Response::DataFault fault = Response::DataFault::None;
    };

    // --- scripts and the record

    Response TakeScript(const std::string& verb, const std::optional<std::string>& argument) {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        for (Script& script : server_.scripts_) {
            // Scripts are tried in the order they were added, so one for a particular argument
            // must be added before one for the bare verb to take precedence. A count of 0 is used
            // up, and a negative count does not run out.
            if (script.usesLeft == 0 || script.verb != verb) continue;
            if (script.argument && script.argument != argument) continue;
            if (script.usesLeft > 0) --script.usesLeft;
            return script.response;
        }
        return Response::Normal();
    }

    void Record(const std::string& line) {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        server_.commands_.push_back(line);
        server_.connectionCommands_[index_].push_back(line);
        // Noting the generation on arrival means that only a later ReleaseStalls frees this
        // command. A test can thus wait for the command to appear in the record and then release
        // it without a race.
        releaseMark_ = server_.releaseGeneration_;
        server_.changed_.notify_all();
    }

    void Serve(const std::string& line) {
        // Recorded before it is answered, so a client that has the reply can rely on the command
        // being in the record.
        Record(line);
        const std::size_t space = line.find(' ');
        Command command{Upper(line.substr(0, space)), space == std::string::npos ? "" : line.substr(space + 1), {}};
        // A blank line has an empty verb and would otherwise use up a script meant for the
        // greeting.
        if (!command.verb.empty()) command.response = TakeScript(command.verb, command.argument);
        // Another command between RNFR and RNTO cancels the rename. The two handlers manage the
        // stored name themselves.
        if (command.verb != "RNFR" && command.verb != "RNTO") renameFrom_.reset();
        Perform(command, &Connection::Dispatch);
    }

    // Carries out the response taken for the command, with `normal` as the unscripted behavior:
    // Greet for the greeting and Dispatch for commands.
    void Perform(const Command& command, Handler normal) {
        const Response& response = command.response;
        switch (response.action) {
        case Response::Action::Drop:
            open_ = false;
            return;
        case Response::Action::Reply:
            SendScriptedReply(response.text, response);
            break;
        case Response::Action::Stall:
            // False means that the connection ended during the stall, so there is nobody left to
            // answer.
            if (!Stall()) return;
            (this->*normal)(command);
            break;
        case Response::Action::Normal:
            (this->*normal)(command);
            break;
        }
        if (open_ && !response.extraReply.empty()) SendReply(response.extraReply);
        if (response.dropAfter) open_ = false;
    }

    void Dispatch(const Command& command) {
        struct Entry {
            Handler handler;
            bool needsLogin;
        };
        // Built once, by the first connection that gets here, and only read afterwards, so the
        // connection threads can share it without the mutex.
        static const std::map<std::string, Entry> kCommands = {
            {"USER", {&Connection::User, false}}, {"PASS", {&Connection::Pass, false}},
            {"QUIT", {&Connection::Quit, false}}, {"SYST", {&Connection::Syst, false}},
            {"FEAT", {&Connection::Feat, false}}, {"NOOP", {&Connection::Noop, false}},
            {"OPTS", {&Connection::Opts, false}}, {"PWD", {&Connection::Pwd, true}},
            {"CWD", {&Connection::Cwd, true}},    {"CDUP", {&Connection::Cdup, true}},
            {"TYPE", {&Connection::Type, true}},  {"PASV", {&Connection::Passive, true}},
            {"EPSV", {&Connection::Passive, true}},  {"PORT", {&Connection::Port, true}},
            {"EPRT", {&Connection::Eprt, true}},  {"LIST", {&Connection::List, true}},
            {"NLST", {&Connection::List, true}},  {"RETR", {&Connection::Retr, true}},
            {"STOR", {&Connection::Stor, true}},  {"SIZE", {&Connection::Size, true}},
            {"MDTM", {&Connection::Mdtm, true}},  {"DELE", {&Connection::Dele, true}},
            {"MFMT", {&Connection::Mfmt, true}},
            {"MKD", {&Connection::Mkd, true}},    {"RMD", {&Connection::Rmd, true}},
            {"RNFR", {&Connection::Rnfr, true}},  {"RNTO", {&Connection::Rnto, true}},
            {"SITE", {&Connection::Site, true}},  {"ABOR", {&Connection::Abor, true}},
            {"REST", {&Connection::Rest, true}},  {"MLSD", {&Connection::Mlsd, true}},
            {"MLST", {&Connection::Mlst, true}},  {"AUTH", {&Connection::Auth, false}},
            {"PBSZ", {&Connection::Pbsz, false}}, {"PROT", {&Connection::Prot, false}},
            {"APPE", {&Connection::Appe, true}},
        };
        auto found = kCommands.find(command.verb);
        // Unknown verbs are refused before the login is looked at, so they get 500 rather than 530
        // even when nobody is logged in.
        if (found == kCommands.end())
            SendReply("500 Unknown command.");
        else if (found->second.needsLogin && !loggedIn_)
            SendReply("530 Please login with USER and PASS.");
        else
            (this->*found->second.handler)(command);
    }

    // --- waiting and socket I/O

    // Waits until `fd` (ignored when negative) is ready for `events`; control input that arrives meanwhile
    // is appended to `input_`. Closed (and the connection marked for closing) when the server stops or the
    // client closed the control connection.
    Wait WaitFor(int fd, short events) {
        for (;;) {
            // stopping_ is set before the wake-up is pulsed, and the pulse stays readable. A stop
            // that falls between this test and the poll still ends the poll.
            if (Stopping()) return Close();
            pollfd fds[3] = {{fd, events, 0}, {wake_.Get(), POLLIN, 0}, {control_.Get(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return Close();
            }
            if (fds[1].revents) {
                // Reading resets the counter; otherwise the next poll would return at once for the
                // same pulse.
                std::uint64_t count;
                [[maybe_unused]] ssize_t got = ::read(wake_.Get(), &count, sizeof count);
                return Stopping() ? Close() : Wait::Woken;
            }
            // Control input is taken before the awaited descriptor is reported, so a caller may
            // see Input several times before Ready. This is also how the end of the control
            // connection is noticed in the middle of a transfer.
            if (fds[2].revents) return ReadControl() ? Wait::Input : Close();
            if (fds[0].revents) return Wait::Ready;
        }
    }

    // Returns the result as well, so that WaitFor can mark the connection and leave in one
    // statement.
    Wait Close() {
        open_ = false;
        return Wait::Closed;
    }

    bool Stopping() const {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        return server_.stopping_;
    }

    bool ReadControl() {
        if (tls_) return tls_->Read(input_) != TlsSession::Status::Ended;
        char buffer[4096];
        const ssize_t got = ::recv(control_.Get(), buffer, sizeof buffer, 0);
        if (got > 0) input_.append(buffer, static_cast<std::size_t>(got));
        // A result of 0 means that the client closed. "Nothing to read yet" and an interrupt are
        // not the end of the connection.
        return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
    }

    bool ReadLine(std::string& line) {
        for (;;) {
            // The buffer is searched before waiting, so commands that arrived together, or during
            // a transfer, are served one by one. "NOOP\r\n" gives "NOOP".
            const std::size_t end = input_.find('\n');
            if (end != std::string::npos) {
                line = input_.substr(0, end);
                input_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            if (WaitFor(-1, 0) == Wait::Closed) return false;
        }
    }

    // Answers nothing until ReleaseStalls is called after this command arrived; false when the connection
    // ends first.
    bool Stall() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(server_.mutex_);
                // Compared by number rather than by the pulse, because another wait of this
                // connection may already have read the pulse that came with the release.
                if (server_.releaseGeneration_ > releaseMark_) return true;
            }
            if (WaitFor(-1, 0) == Wait::Closed) return false;
        }
    }

    bool SendAll(int fd, const char* data, std::size_t size) {
        // Once AUTH has succeeded, control bytes go through TLS; data connections stay in the
        // clear.
        if (tls_ && fd == control_.Get()) return SendAllInTls(data, size);
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (errno == EAGAIN) {
                // Woken and Input also lead back to send, which simply reports EAGAIN again if
                // there is still no room.
                if (WaitFor(fd, POLLOUT) == Wait::Closed) return false;
            } else if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    bool SendAllInTls(const char* data, std::size_t size) {
        while (size > 0) {
            std::size_t written = 0;
            const TlsSession::Status status = tls_->Write(data, size, written);
            if (status == TlsSession::Status::Ended) return false;
            data += written;
            size -= written;
            // TLS may have to read before it can go on writing, so the wait depends on what the
            // session asks for, not on the direction of the data.
            if (status == TlsSession::Status::WantWrite && WaitFor(control_.Get(), POLLOUT) == Wait::Closed)
                return false;
            if (status == TlsSession::Status::WantRead && WaitFor(-1, 0) == Wait::Closed) return false;
        }
        return true;
    }

    // "AUTH TLS": 234, then the handshake, whose waits watch only the control socket and the wake-up.
    void Auth(const Command& command) {
        std::shared_ptr<const TlsContext> context;
        {
            std::lock_guard<std::mutex> lock(server_.mutex_);
            // Copying the pointer under the lock keeps the context alive through the handshake
            // without holding the mutex for that long.
            context = server_.tls_;
        }
        if (!context || Upper(command.argument) != "TLS") {
            SendReply("500 Unknown command.");
            return;
        }
        // tls_ is still empty here, so this reply goes out in the clear, as the client expects.
        // The session is put in place once the handshake is done.
        SendReply("234 Proceed with negotiation.");
        auto session = std::make_unique<TlsSession>(*context, control_.Get());
        for (TlsSession::Status status; (status = session->Handshake()) != TlsSession::Status::Done;) {
            // The handshake must not use WaitFor, which would read the client's handshake bytes as
            // commands.
            const short events = status == TlsSession::Status::WantRead ? POLLIN : POLLOUT;
            pollfd fds[2] = {{control_.Get(), events, 0}, {wake_.Get(), POLLIN, 0}};
            if (status == TlsSession::Status::Ended || Stopping() || (::poll(fds, 2, -1) < 0 && errno != EINTR)) {
                open_ = false;
                return;
            }
            if (fds[1].revents) {
                std::uint64_t count;
                [[maybe_unused]] ssize_t got = ::read(wake_.Get(), &count, sizeof count);
            }
        }
        tls_ = std::move(session);
    }
    void Pbsz(const Command&) { SendReply(tls_ ? "200 PBSZ=0" : "503 PBSZ without AUTH."); }
    void Prot(const Command&) { SendReply(tls_ ? "200 Protection level set." : "503 PROT without AUTH."); }

    // Sends `bytes` bytes of `filler` repeated (kEndless: until the peer or the server stops); false
    // when the connection ended first.
    bool SendFlood(int fd, const std::string& filler, std::size_t bytes) {
        // An empty filler could not fill the block, and the loop below would not end.
        if (filler.empty()) return true;
        std::string block;
        while (block.size() < 65536) block += filler;
        // Sends blocks of at least 64 KiB made of whole fillers: 100000 bytes of "ab" go out as
        // 65536 and then 34464. With kEndless `left` stays as it is, so only an error or a stop
        // ends the loop.
        for (std::size_t left = bytes; left > 0;) {
            // SendAll notices a stop only when it has to wait, and a client that reads fast enough
            // would keep that from happening.
            if (Stopping()) {
                Close();
                return false;
            }
            const std::size_t size = std::min(left, block.size());
            if (!SendAll(fd, block.data(), size)) return false;
            if (bytes != Response::kEndless) left -= size;
        }
        return true;
    }

    void SendReply(const std::string& text, bool lineEnd = true) {
        const std::string reply = lineEnd ? text + "\r\n" : text;
        if (!SendAll(control_.Get(), reply.data(), reply.size())) open_ = false;
    }

    // A scripted reply `text`, with the response's flood and line end.
    void SendScriptedReply(const std::string& text, const Response& response) {
        // With a flood, the text, the filler and the line end form one long line; without a line
        // end the client is left with an unfinished reply.
        if (response.floodBytes == 0) {
            SendReply(text, response.lineEnd);
            return;
        }
        if (!SendAll(control_.Get(), text.data(), text.size()) ||
            !SendFlood(control_.Get(), response.floodFiller, response.floodBytes))
            open_ = false;
        else if (response.lineEnd)
            SendReply("");
    }

    // --- data connections

    // Takes the prepared data connection, sends `opening` (the 150 reply) and connects; replies 425 itself
    // when there is no data connection to be had. Any transfer command uses up the preparation.
    UniqueFd OpenDataConnection(const std::string& opening) {
        // Taking the setup out of data_ makes it good for one transfer. Its listener closes when
        // this method returns, whatever the outcome.
        DataSetup setup = std::exchange(data_, DataSetup());
        if (setup.mode == DataSetup::Mode::None) {
            SendReply("425 Use PORT or PASV first.");
            return {};
        }
        if (setup.fault == Response::DataFault::Refuse) {
            SendReply("425 Failed to establish connection.");
            return {};
        }
        // The opening reply precedes the accept or connect, so the client may see 150 and then 425
        // if the connection does not come about.
        SendReply(opening);
        // With NeverAccept the client's connection stays in the listener's queue. After
        // ReleaseStalls it is accepted and the transfer goes on normally.
        if (!open_ || (setup.fault == Response::DataFault::NeverAccept && !Stall())) return {};
        UniqueFd data = setup.mode == DataSetup::Mode::Passive ? Accept(setup.listener.Get())
                                                               : Connect(setup.activeAddress);
        if (!data) {
            if (open_) SendReply("425 Failed to establish connection.");
            return {};
        }
        DisableNagle(data.Get());
        return data;
    }

    UniqueFd Accept(int listener) {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) return UniqueFd(fd);
            // EAGAIN means that no client has connected yet, so the loop waits; other errors give
            // up.
            if (errno != EAGAIN && errno != EINTR) return {};
            if (WaitFor(listener, POLLIN) == Wait::Closed) return {};
        }
    }

    UniqueFd Connect(const sockaddr_in& address) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) return {};
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        if (errno != EINPROGRESS) return {};
        Wait wait;
        while ((wait = WaitFor(fd.Get(), POLLOUT)) != Wait::Ready)
            if (wait == Wait::Closed) return {};
        // The socket turns writable whether the connect succeeded or failed, so the outcome has to
        // be asked for separately.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0 ? std::move(fd) : UniqueFd();
    }

    // Sends `payload` over a new data connection as the response asks (chunks, cut) and ends with the
    // transfer's final reply.
    void SendData(const Command& command, const std::string& opening, const std::string& payload) {
        UniqueFd data = OpenDataConnection(opening);
        if (!data) return;
        const Response& response = command.response;
        // No part below sends past this position, apart from a flood or an endless payload, which
        // ignore it.
        const std::size_t limit = std::min(payload.size(), response.cutAfter.value_or(payload.size()));
        std::size_t sent = 0;
        bool ok = true;
        for (std::size_t chunk : response.chunkSizes) {
            const std::size_t size = std::min(chunk, limit - sent);
            // A size of 0, from a used-up payload or a chunk of 0, ends the chunks without
            // counting as a failure.
            if (size == 0 || !(ok = SendAll(data.Get(), payload.data() + sent, size))) break;
            sent += size;
        }
        if (ok && response.midData != Response::MidData::None) {
            // Sends up to the fault's position, less what the chunks have sent. With a limit of 10
            // and a fault at 6, 4 bytes sent leave 2, and 8 bytes sent give 6 - 6 = 0, so the
            // subtraction cannot wrap.
            const std::size_t size = std::min(response.midDataAt, limit) - std::min(response.midDataAt, sent);
            ok = SendAll(data.Get(), payload.data() + sent, size);
            sent += size;
            if (response.midData == Response::MidData::CloseThenStall) data.Close();
            // Stall is reached only for the two stalling faults whose data went out; if it returns
            // false, the connection is gone and no final reply is due.
            if (response.midData == Response::MidData::Drop || !ok || !Stall()) {
                open_ = false;
                return;
            }
        }
        // After CloseThenStall `data` is empty, so the remainder is skipped and only the final
        // reply follows.
        if (ok && data) ok = response.dataBytes > 0 ? SendFlood(data.Get(), response.dataFiller, response.dataBytes)
                                                      : SendAll(data.Get(), payload.data() + sent, limit - sent);
        // An empty payload is excluded because sending nothing succeeds at once and the loop would
        // spin.
        while (ok && data && response.endless && !payload.empty())
            ok = SendAll(data.Get(), payload.data(), payload.size());
        // In stream mode the close marks the end of the data, so it comes before the final reply.
        data.Close();
        if (!open_) return;
        if (!ok)
            SendReply("426 Failure writing network stream.");
        else if (response.cutAfter)
            SendScriptedReply(response.text, response);
        else
            SendReply("226 Transfer complete.");
    }

    bool ReceiveAll(int fd, std::string& content) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                // What has arrived stays in `content` even if the transfer then fails; Store saves
                // that partial content.
                content.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                return true;
            } else if (errno == EAGAIN) {
                if (WaitFor(fd, POLLIN) == Wait::Closed) return false;
            } else if (errno != EINTR) {
                return false;
            }
        }
    }

    // Prepares a passive data connection; returns its port, 0 when no socket could be had.
    int OpenPassive(Response::DataFault fault) {
        // Replacing the old setup closes its listener. The mode is set only after everything has
        // worked, so on failure a transfer finds nothing prepared and answers 425.
        data_ = DataSetup();
        UniqueFd listener = LoopbackSocket(0);
        // A bound socket that does not listen refuses connections, and keeps its port from being reused.
        if (!listener || (fault != Response::DataFault::Refuse && ::listen(listener.Get(), 1) != 0)) return 0;
        const int port = LocalPort(listener.Get());
        data_.mode = DataSetup::Mode::Passive;
        data_.listener = std::move(listener);
        data_.fault = fault;
        return port;
    }

    void SetActive(const std::string& host, int port, Response::DataFault fault, const std::string& reply) {
        // An earlier preparation is dropped even if the new address is refused.
        data_ = DataSetup();
        in_addr address{};
        // Only loopback: the tests' traffic never leaves the machine.
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127 || port <= 0 ||
            port > 65535) {
            SendReply("500 Illegal PORT command.");
            return;
        }
        data_.mode = DataSetup::Mode::Active;
        data_.activeAddress.sin_family = AF_INET;
        data_.activeAddress.sin_addr = address;
        data_.activeAddress.sin_port = htons(static_cast<std::uint16_t>(port));
        data_.fault = fault;
        SendReply(reply);
    }

    // --- paths and the tree

    // The argument's path, through the links among its directories; a link at its end is the link itself.
    std::string Resolve(const std::string& argument) {
        // cwd_ belongs to this connection's thread and needs no lock; the tree is shared and does.
        const std::string path = ResolvePath(cwd_, argument);
        std::lock_guard<std::mutex> lock(server_.mutex_);
        return server_.tree_->ThroughLinks(path);
    }
    // The same, a link at its end followed.
    std::string ResolveFollowed(const std::string& argument) {
        const std::string path = ResolvePath(cwd_, argument);
        std::lock_guard<std::mutex> lock(server_.mutex_);
        return server_.tree_->Followed(path);
    }

    bool Plays(Quirk quirk) const {
        // Takes the server's mutex, which is not recursive. It must not be called from work given
        // to OnTree or while the lock is held, and the same goes for Resolve, ResolveFollowed and
        // Exists.
        std::lock_guard<std::mutex> lock(server_.mutex_);
        return server_.quirks_.count(quirk) > 0;
    }
    // MLST and MLSD from the tree.
    bool MachineListingsFromTree() const {
        return Plays(Quirk::FactsOnRequest) || Plays(Quirk::MachineListingFollowsLinks) ||
               Plays(Quirk::MachineDirectoryListingUnknown);
    }

    // Runs `work` on the tree with the server's lock held.
    template <typename Work>
    auto OnTree(Work work) {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        return work(*server_.tree_);
    }

    std::time_t ServerNow() const { return std::time(nullptr) + server_.clockSkew_.count(); }  // requires mutex_

    // A path inside a 257 reply, with its quotes doubled.
    static std::string Quoted(const std::string& path) {
        std::string quoted = "\"";
        // A path /a"b comes out as "/a""b", which lets the client tell a quote in the name from
        // the closing one.
        for (char c : path) quoted += c == '"' ? "\"\"" : std::string(1, c);
        return quoted + "\"";
    }

    // --- commands

    void Greet(const Command&) { SendReply("220 FakeFtpServer ready."); }

    void User(const Command& command) {
        user_ = command.argument;
        // USER starts a new login, so an earlier one no longer counts, even if the password that
        // follows is wrong.
        loggedIn_ = false;
        SendReply("331 Please specify the password.");
    }

    void Pass(const Command& command) {
        if (!user_) {
            SendReply("503 Login with USER first.");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(server_.mutex_);
            loggedIn_ = *user_ == server_.user_ && command.argument == server_.password_;
            // A successful login also resets the working directory; a failed one leaves it alone.
            if (loggedIn_) cwd_ = server_.loginDirectory_;
        }
        SendReply(loggedIn_ ? "230 Login successful." : "530 Login incorrect.");
    }

    void Quit(const Command&) {
        SendReply("221 Goodbye.");
        open_ = false;
    }

    void Syst(const Command&) { SendReply("215 UNIX Type: L8"); }
    void Feat(const Command&) {
        // The asterisks mark the facts that are sent without being asked for, and must agree with
        // the defaults that SentFacts sets up. If several of these quirks are on, the first in
        // this chain decides the text.
        std::string mlst;
        if (Plays(Quirk::FactsOnRequest))
            mlst = " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;\r\n MLSD\r\n";
        else if (Plays(Quirk::MachineListingFollowsLinks))
            mlst = " MLST type*;perm*;size*;modify*;unique*;unix.mode*;unix.uid*;unix.gid*;\r\n MLSD\r\n";
        else if (Plays(Quirk::MachineDirectoryListingUnknown))
            mlst = " MLST\r\n MLSD\r\n";
        const std::string mfmt = Plays(Quirk::ModTimesSettable) ? " MFMT\r\n" : "";
        SendReply("211-Features:\r\n EPSV\r\n MDTM\r\n" + mfmt + mlst + " PASV\r\n REST STREAM\r\n SIZE\r\n211 End");
    }
    void Noop(const Command&) { SendReply("200 NOOP ok."); }

    static const std::vector<std::string>& KnownFacts() {
        // This order is the one FEAT lists, and Opts answers in it whatever order the client used.
        static const std::vector<std::string> facts = {"type",   "perm",      "size",     "modify",
                                                       "unique", "unix.mode", "unix.uid", "unix.gid"};
        return facts;
    }
    // The facts MLST and MLSD send on this connection.
    std::set<std::string>& SentFacts() {
        // Filled on first use from the quirks in force at that moment; a quirk added later does
        // not change the facts of this connection.
        if (!sentFacts_) {
            sentFacts_.emplace(KnownFacts().begin(), KnownFacts().end());
            if (Plays(Quirk::FactsOnRequest) || Plays(Quirk::MachineDirectoryListingUnknown))
                for (const char* asked : {"unix.mode", "unix.uid", "unix.gid"}) sentFacts_->erase(asked);
        }
        return *sentFacts_;
    }

    // "OPTS MLST fact;fact;..." where MLST answers from the tree.
    void Opts(const Command& command) {
        const std::string argument = command.argument;
        // "MLST " has five characters, which is also where the list of facts starts below.
        if (!MachineListingsFromTree() || Upper(argument.substr(0, 5)) != "MLST ") {
            SendReply("502 OPTS not implemented.");
            return;
        }
        std::set<std::string> asked;
        for (std::size_t start = 5; start < argument.size();) {
            // Without a final semicolon find returns npos, and the minimum turns that into the end
            // of the text, so the last fact counts as well.
            const std::size_t end = std::min(argument.find(';', start), argument.size());
            std::string fact = argument.substr(start, end - start);
            std::transform(fact.begin(), fact.end(), fact.begin(), [](unsigned char c) { return std::tolower(c); });
            asked.insert(fact);
            start = end + 1;
        }
        std::set<std::string>& sent = SentFacts();
        // The new list replaces the old one. "MLST size;Type;foo;" leaves type and size, drops the
        // unknown name and answers "200 MLST OPTS type;size;".
        sent.clear();
        std::string enabled;
        for (const std::string& fact : KnownFacts())
            if (asked.count(fact)) {
                sent.insert(fact);
                enabled += fact + ";";
            }
        SendReply("200 MLST OPTS " + enabled);
    }
    // Commands are served one after the other, so an ABOR that arrives during a transfer waits in
    // input_ and is read when that transfer is over.
    void Abor(const Command&) { SendReply("225 No transfer to ABOR."); }
    void Pwd(const Command&) { SendReply("257 " + Quoted(cwd_) + " is the current directory"); }

    void Cwd(const Command& command) {
        const std::string path = Resolve(command.argument);
        const std::string target = ResolveFollowed(command.argument);
        const bool isDirectory = OnTree([&](FileTree& tree) { return tree.IsDirectory(target); });
        // With "/l" linked to "/data", "CWD /l" leaves "/l" as the working directory, which PWD
        // then reports; under PhysicalDirectory it becomes "/data".
        if (isDirectory) cwd_ = Plays(Quirk::PhysicalDirectory) ? target : path;
        SendReply(isDirectory ? "250 Directory successfully changed." : "550 Failed to change directory.");
    }

    void Cdup(const Command&) {
        // ".." at the root folds to the root, so this succeeds there too.
        cwd_ = Resolve("..");
        SendReply("250 Directory successfully changed.");
    }

    void Type(const Command& command) {
        // The type is acknowledged and not stored: files and listings travel byte for byte in
        // either mode.
        const std::string type = Upper(command.argument);
        if (type == "A" || type == "A N")
            SendReply("200 Switching to ASCII mode.");
        else if (type == "I" || type == "L 8")
            SendReply("200 Switching to Binary mode.");
        else
            SendReply("500 Unrecognised TYPE command.");
    }

    // PASV and EPSV
    void Passive(const Command& command) {
        // The fault comes from the script for PASV or EPSV itself and is kept in data_ until the
        // transfer command uses it.
        const int port = OpenPassive(command.response.dataFault);
        if (port == 0)
            SendReply("425 Cannot open passive connection.");
        else if (command.verb == "EPSV")
            SendReply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
        else
            SendReply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
                      std::to_string(port & 255) + ").");
    }

    void Port(const Command& command) {
        unsigned h1, h2, h3, h4, p1, p2;
        char end;
        // The extra %c catches text after the sixth number: it would make the count 7, and the
        // command is refused.
        if (std::sscanf(command.argument.c_str(), "%u,%u,%u,%u,%u,%u%c", &h1, &h2, &h3, &h4, &p1, &p2, &end) != 6 ||
            std::max({h1, h2, h3, h4, p1, p2}) > 255) {
            SendReply("500 Illegal PORT command.");
            return;
        }
        const std::string host =
            std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." + std::to_string(h4);
        // "127,0,0,1,195,80" gives port 195 << 8 | 80 = 50000.
        SetActive(host, static_cast<int>(p1 << 8 | p2), command.response.dataFault,
                  "200 PORT command successful. Consider using PASV.");
    }

    // EPRT |1|127.0.0.1|port| (any delimiter character)
    void Eprt(const Command& command) {
        const std::string& argument = command.argument;
        std::vector<std::string> fields;
        if (!argument.empty()) {
            std::size_t start = 1;
            for (std::size_t end; (end = argument.find(argument[0], start)) != std::string::npos; start = end + 1)
                fields.push_back(argument.substr(start, end - start));
        }
        if (fields.size() != 3 || fields[0] != "1") {
            SendReply("522 Network protocol not supported, use (1)");
            return;
        }
        // atoi gives 0 for text that is no number, and SetActive refuses that port.
        SetActive(fields[1], std::atoi(fields[2].c_str()), command.response.dataFault,
                  "200 EPRT command successful. Consider using EPSV.");
    }

    // LIST and NLST, with "-al" style options before an optional path.
    void List(const Command& command) {
        std::string argument = command.argument;
        if (argument.empty() && Plays(Quirk::NameListNeedsArgument)) {
            // A refused transfer command uses up the prepared data connection as well, so the
            // client has to prepare another.
            data_ = DataSetup();
            SendReply("500 Syntax error: " + command.verb + " requires an argument.");
            return;
        }
        const bool singleFlags = command.verb == "LIST" && Plays(Quirk::ListTakesSingleFlags);
        bool all = false;
        // "-a -l pub" loses both options in two passes and leaves "pub". With single flags, an
        // option of more than one letter such as "-al" stops the loop and is taken as a path.
        while (!argument.empty() && argument[0] == '-' && (!singleFlags || argument.size() == 2 || argument[2] == ' ')) {
            const std::size_t space = argument.find(' ');
            all = all || argument.substr(0, space).find('a') != std::string::npos;
            argument = space == std::string::npos ? "" : argument.substr(space + 1);
        }
        const std::string path = ResolveFollowed(argument);
        if (singleFlags && !argument.empty() && argument[0] == '-' && !Exists(path)) {
            data_ = DataSetup();
            SendReply("451 ENOENT: no such file or directory, stat '" + path + "'");
            return;
        }
        // Worked out before the lock is taken below, because Plays locks the same mutex.
        const bool dotFiles = all || !Plays(Quirk::DotFilesHidden);
        std::optional<std::string> listing;
        {
            std::lock_guard<std::mutex> lock(server_.mutex_);
            // A listing set by the test wins over the tree and is sent as given, for NLST as well,
            // even if the tree has no such directory.
            auto given = server_.listings_.find(path);
            if (given != server_.listings_.end())
                listing = given->second;
            else if (server_.tree_->Find(path))
                listing = server_.tree_->Listing(path, command.verb == "NLST", ServerNow(), dotFiles);
        }
        // A restart offset applies to the very next transfer command. A listing does not use it
        // but clears it, so that it cannot reach a later RETR.
        restOffset_ = 0;
        if (!listing) {
            data_ = DataSetup();
            SendReply("550 No such file or directory.");
            return;
        }
        SendData(command, "150 Here comes the directory listing.", *listing);
    }

    bool Exists(const std::string& path) {
        return OnTree([&](FileTree& tree) { return tree.Find(path) != nullptr; });
    }

    // MLST from the tree: the one fact line of the path.
    void Mlst(const Command& command) {
        if (!MachineListingsFromTree()) {
            SendReply("500 Unknown command.");
            return;
        }
        // A link in last place is not followed here; MachineFacts does that if the quirk asks for
        // it, while the reply still shows the path of the link.
        const std::string path = Resolve(command.argument);
        const bool follow = Plays(Quirk::MachineListingFollowsLinks);
        // A copy, made before OnTree because SentFacts may call Plays, which takes the same mutex.
        const std::set<std::string> sent = SentFacts();
        const std::string facts = OnTree([&](FileTree& tree) { return tree.MachineFacts(path, follow, sent); });
        if (facts.empty()) {
            SendReply("550 " + command.argument + ": No such file or directory");
            return;
        }
        SendReply("250-Listing " + command.argument + "\r\n " + facts + " " + path + "\r\n250 End.");
    }

    // MLSD from the tree: the listed directory ("cdir"), its parent ("pdir"), then each entry.
    std::optional<std::string> MachineListingFromTree(const std::string& argument) {
        const std::string path = ResolveFollowed(argument);
        const bool follow = Plays(Quirk::MachineListingFollowsLinks);
        const std::set<std::string> sent = SentFacts();
        return OnTree([&](FileTree& tree) -> std::optional<std::string> {
            if (!tree.IsDirectory(path)) return std::nullopt;
            std::string text = tree.MachineFacts(path, false, sent, "cdir") + " " + path + "\r\n" +
                               tree.MachineFacts(ParentOf(path), false, sent, "pdir") + " ..\r\n";
            for (const std::string& name : tree.ChildNames(path)) {
                // The root is the one path that ends in a slash, so it is left out to avoid
                // "//name".
                const std::string child = (path == "/" ? "" : path) + "/" + name;
                const std::string facts = tree.MachineFacts(child, follow, sent);
                // Facts are empty for a link that is followed to a missing node; such an entry is
                // left out.
                if (!facts.empty()) text += facts + " " + name + "\r\n";
            }
            return text;
        });
    }

    void Mlsd(const Command& command) {
        if (Plays(Quirk::MachineDirectoryListingUnknown)) {
            SendReply("500 Unknown command.");
            return;
        }
        std::optional<std::string> listing;
        if (MachineListingsFromTree()) {
            listing = MachineListingFromTree(command.argument);
        } else {
            // Without the tree quirks, MLSD knows just the directories that a test gave a listing
            // for. Elsewhere it answers 500, as a server without the command does.
            const std::string path = Resolve(command.argument);
            std::lock_guard<std::mutex> lock(server_.mutex_);
            auto given = server_.machineListings_.find(path);
            if (given != server_.machineListings_.end()) listing = given->second;
        }
        restOffset_ = 0;
        if (!listing) {
            data_ = DataSetup();
            SendReply(MachineListingsFromTree() ? "550 No such directory." : "500 Unknown command.");
            return;
        }
        SendData(command, "150 Here comes the directory listing.", *listing);
    }

    void Retr(const Command& command) {
        const std::string path = ResolveFollowed(command.argument);
        // The content is copied under the lock, so the transfer runs without it and a change to
        // the file meanwhile does not reach the client.
        const std::optional<std::string> content = OnTree([&](FileTree& tree) -> std::optional<std::string> {
            const FileTree::Node* file = tree.FindFile(path);
            return file ? std::optional<std::string>(file->content) : std::nullopt;
        });
        // Taken and cleared in one step, before the file is checked, so a failed RETR uses up the
        // offset too.
        const std::size_t offset = std::exchange(restOffset_, 0);
        if (!content) {
            data_ = DataSetup();
            SendReply("550 Failed to open file.");
            return;
        }
        // The 150 reply names the full size even after REST. The offset is limited because substr
        // throws when it lies past the end: REST 100 on a file of ten bytes sends nothing.
        SendData(command,
                 "150 Opening BINARY mode data connection for " + command.argument + " (" +
                     std::to_string(content->size()) + " bytes).",
                 content->substr(std::min(offset, content->size())));
    }

    void Stor(const Command& command) { Store(command, false); }
    // The received data goes after the file's content; a missing file is created.
    void Appe(const Command& command) { Store(command, true); }

    void Store(const Command& command, bool append) {
        // A link at the end is not followed, so storing to its name replaces the link with a file.
        const std::string path = Resolve(command.argument);
        // An upload ignores the restart offset and starts from an empty file, or from the end of
        // the old one for APPE.
        restOffset_ = 0;
        if (!OnTree([&](FileTree& tree) { return tree.CanStore(path); })) {
            data_ = DataSetup();
            SendReply("553 Could not create file.");
            return;
        }
        UniqueFd data = OpenDataConnection("150 Ok to send data.");
        if (!data) return;
        std::string content;
        const bool complete = ReceiveAll(data.Get(), content);
        data.Close();
        // Stored even if the transfer broke off, with the bytes that came. The final reply
        // follows, so a client that has read 226 finds the file in place.
        OnTree([&](FileTree& tree) {
            const FileTree::Node* existing = append ? tree.FindFile(path) : nullptr;
            // The joined string is complete before PutFile replaces the node, so `existing` is
            // still valid while it is read.
            tree.PutFile(path, existing ? existing->content + content : std::move(content), ServerNow());
        });
        if (open_) SendReply(complete ? "226 Transfer complete." : "426 Failure reading network stream.");
    }

    void Size(const Command& command) {
        const std::string path = ResolveFollowed(command.argument);
        // The optional keeps an empty file, which has size 0, apart from a missing one.
        const std::optional<std::size_t> size = OnTree([&](FileTree& tree) -> std::optional<std::size_t> {
            const FileTree::Node* file = tree.FindFile(path);
            return file ? std::optional<std::size_t>(file->content.size()) : std::nullopt;
        });
        if (size && *size == 0 && Plays(Quirk::SizeWithoutNumber))
            SendReply("213 File status");
        else
            SendReply(size ? "213 " + std::to_string(*size) : "550 Could not get file size.");
    }

    void Mdtm(const Command& command) {
        const std::string path = ResolveFollowed(command.argument);
        const std::optional<std::time_t> modTime = OnTree([&](FileTree& tree) -> std::optional<std::time_t> {
            const FileTree::Node* file = tree.FindFile(path);
            return file ? std::optional<std::time_t>(file->modTime) : std::nullopt;
        });
        if (!modTime) {
            SendReply("550 Could not get file modification time.");
            return;
        }
        std::tm time{};
        ::gmtime_r(&*modTime, &time);
        char reply[64];
        std::snprintf(reply, sizeof reply, "213 %04d%02d%02d%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1,
                      time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
        SendReply(reply);
    }

    void Mfmt(const Command& command) {
        if (!Plays(Quirk::ModTimesSettable)) {
            SendReply("500 Unknown command.");
            return;
        }
        std::tm time{};
        const std::string& argument = command.argument;
        // The text needs 14 digits, a space and at least one character of path, so 16 characters
        // or more.
        const char* end = argument.size() > 15 ? ::strptime(argument.c_str(), "%Y%m%d%H%M%S", &time) : nullptr;
        // strptime also accepts shorter fields and blanks, so it must have stopped exactly after
        // 14 characters. In "20240131120000 a.txt" the space is at 14 and the path starts at 15.
        if (!end || end != argument.c_str() + 14 || *end != ' ') {
            SendReply("501 MFMT needs a time and a path.");
            return;
        }
        const std::string path = ResolveFollowed(argument.substr(15));
        // timegm reads the fields as UTC, the counterpart of the gmtime_r that MDTM and the
        // listings use.
        const std::time_t modTime = ::timegm(&time);
        const bool set = OnTree([&](FileTree& tree) { return tree.SetModTime(path, modTime); });
        SendReply(set ? "213 Modify=" + argument.substr(0, 14) + "; " + argument.substr(15)
                      : "550 Could not set file modification time.");
    }

    void Dele(const Command& command) {
        // A link is not followed, so deleting its name leaves the target untouched.
        const std::string path = Resolve(command.argument);
        const bool removed = OnTree([&](FileTree& tree) { return tree.RemoveFile(path); });
        SendReply(removed ? "250 Delete operation successful." : "550 Delete operation failed.");
    }

    void Mkd(const Command& command) {
        const std::string path = Resolve(command.argument);
        const bool made = OnTree([&](FileTree& tree) { return tree.MakeDirectory(path); });
        SendReply(made ? "257 " + Quoted(path) + " created" : "550 Create directory operation failed.");
    }

    void Rmd(const Command& command) {
        // A link to a directory is no directory itself, so RMD on it fails.
        const std::string path = Resolve(command.argument);
        const bool removed = OnTree([&](FileTree& tree) { return tree.RemoveDirectory(path); });
        SendReply(removed ? "250 Remove directory operation successful." : "550 Remove directory operation failed.");
    }

    void Rnfr(const Command& command) {
        const std::string path = Resolve(command.argument);
        renameFrom_.reset();
        // With RenameFromAnyName a missing source gets 350 here, and the failure shows up at RNTO
        // instead.
        if (Exists(path) || Plays(Quirk::RenameFromAnyName)) renameFrom_ = path;
        SendReply(renameFrom_ ? "350 Ready for RNTO." : "550 No such file or directory.");
    }

    void Rnto(const Command& command) {
        // Taking the name out makes one RNFR good for one RNTO, whether or not the rename
        // succeeds.
        const std::optional<std::string> from = std::exchange(renameFrom_, std::nullopt);
        if (!from) {
            SendReply("503 RNFR required first.");
            return;
        }
        const std::string to = Resolve(command.argument);
        // The source is checked again, since RNFR may have accepted a missing name and another
        // connection may have removed the file since.
        if (!Exists(*from)) {
            SendReply("550 Rename: No such file or directory");
            return;
        }
        const bool moved = OnTree([&](FileTree& tree) { return tree.Move(*from, to); });
        SendReply(moved ? "250 Rename successful." : "550 Rename failed.");
    }

    // SITE CHMOD <octal mode> <path>; other SITE commands are unknown.
    void Site(const Command& command) {
        if (Upper(command.argument.substr(0, 6)) != "CHMOD ") {
            SendReply("500 Unknown SITE command.");
            return;
        }
        const char* modeText = command.argument.c_str() + 6;
        char* end;
        // Reads octal digits up to the first other character: "644 a.txt" gives 0644 and stops at
        // the space, while "648 a.txt" stops at the 8 and is refused.
        const unsigned long mode = std::strtoul(modeText, &end, 8);
        if (end == modeText || *end != ' ' || mode > 07777) {
            SendReply("501 SITE CHMOD needs an octal mode and a path.");
            return;
        }
        // The path is whatever follows the single space, so names with spaces work. `end` points
        // into the command's argument, which outlives this call.
        const std::string path = Resolve(end + 1);
        const bool changed = OnTree([&](FileTree& tree) { return tree.SetMode(path, static_cast<unsigned>(mode)); });
        SendReply(changed ? "200 SITE CHMOD command ok." : "550 SITE CHMOD command failed.");
    }

    void Rest(const Command& command) {
        // Text that is no number counts as 0 and is accepted like one.
        restOffset_ = std::strtoull(command.argument.c_str(), nullptr, 10);
        SendReply("350 Restart position accepted (" + std::to_string(restOffset_) + ").");
    }

    FakeFtpServer& server_;
    UniqueFd control_;
    // Const because other threads pulse it through Wake, even after Run has ended and closed the
    // control socket.
    const UniqueFd wake_;
    // The place of this connection's list in the server's connectionCommands_, where Record files
    // its commands.
    const std::size_t index_;
    unsigned releaseMark_;  // the release generation when the last greeting or command arrived
    std::string input_;     // control bytes received and not yet read as lines
    // Used by this connection's thread alone. Clearing it ends the loop in Run after the current
    // command.
    bool open_ = true;
    std::string cwd_ = "/";
    std::optional<std::string> user_;
    bool loggedIn_ = false;
    // The source of a rename between RNFR and RNTO.
    std::optional<std::string> renameFrom_;
    std::optional<std::set<std::string>> sentFacts_;  // MLST's facts, once asked for
    std::size_t restOffset_ = 0;
    DataSetup data_;
    std::unique_ptr<TlsSession> tls_;  // after "AUTH TLS": the control connection's TLS
};

// ---------------------------------------------------------------------------------------------------------
// The server

FakeFtpServer::FakeFtpServer() : tree_(std::make_unique<FileTree>()) {
    // Both descriptors have an owner until the members take them over, because the destructor does
    // not run when a constructor throws.
    UniqueFd listener = LoopbackSocket(0);
    UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!listener || !stop || ::listen(listener.Get(), 16) != 0)
        throw std::runtime_error("FakeFtpServer: cannot listen on 127.0.0.1");
    port_ = LocalPort(listener.Get());
    listenFd_ = listener.Release();
    stopFd_ = stop.Release();
    // The server's threads, and the connection threads they start, write with SIGPIPE blocked: a client
    // that closed its end gives them EPIPE instead of ending the test process (TLS writes, for one, cannot
    // pass MSG_NOSIGNAL). The process's own disposition stays, so a SIGPIPE of the library still shows.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A new thread inherits the signal mask of the one that starts it, so blocking here and
    // restoring below covers the accept thread and, through it, the connection threads.
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    acceptThread_ = std::thread(&FakeFtpServer::AcceptLoop, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

FakeFtpServer::~FakeFtpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Done under the mutex that AcceptLoop holds while it adds a connection: a connection is
        // either woken here or refused there because stopping_ is set.
        for (const auto& connection : connections_) connection->Wake();
    }
    Pulse(stopFd_);
    // The accept thread is joined first, since it is the one that adds to connectionThreads_.
    acceptThread_.join();
    for (std::thread& thread : connectionThreads_) thread.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

void FakeFtpServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        UniqueFd control(::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!control) continue;
        DisableNagle(control.Get());
        std::lock_guard<std::mutex> lock(mutex_);
        // Without this test a connection could start after the destructor's round of wake-ups, and
        // joining its thread might not end. `control` closes the socket on the way out.
        if (stopping_) return;
        // The number of command lists so far is the index of the list added next. The mutex is
        // held until all three containers agree, and Record needs it before it can use the new
        // list.
        connections_.push_back(
            std::make_unique<Connection>(*this, control.Release(), connectionCommands_.size(), releaseGeneration_));
        connectionCommands_.emplace_back();
        connectionThreads_.emplace_back(&Connection::Run, connections_.back().get());
        changed_.notify_all();
    }
}

int FakeFtpServer::Port() const { return port_; }

std::string FakeFtpServer::Url(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return LoopbackUrl("ftp", user_, password_, port_) + path;
}

void FakeFtpServer::SetCredentials(std::string user, std::string password) {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = std::move(user);
    password_ = std::move(password);
}

void FakeFtpServer::SetLoginDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Made absolute and created in the tree, so the working directory after a login exists.
    loginDirectory_ = ResolvePath("/", path);
    tree_->MakeDirectories(loginDirectory_);
}

void FakeFtpServer::SetClockSkew(std::chrono::seconds skew) {
    std::lock_guard<std::mutex> lock(mutex_);
    clockSkew_ = skew;
}

void FakeFtpServer::AddDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    tree_->MakeDirectories(ResolvePath("/", path));
}

void FakeFtpServer::AddFile(const std::string& path, std::string content, std::time_t modTime) {
    const std::string resolved = ResolvePath("/", path);
    std::lock_guard<std::mutex> lock(mutex_);
    tree_->MakeDirectories(ParentOf(resolved));
    // MakeDirectories leaves existing nodes alone, so what is in the way at this path is still
    // there and shows up here.
    if (!tree_->CanStore(resolved)) throw std::invalid_argument("FakeFtpServer::AddFile: a directory is at " + resolved);
    tree_->PutFile(resolved, std::move(content), modTime);
}

std::optional<std::string> FakeFtpServer::ReadFile(const std::string& path) const {
    const std::string resolved = ResolvePath("/", path);
    std::lock_guard<std::mutex> lock(mutex_);
    // The path is looked up as it stands, without following links.
    const FileTree::Node* file = tree_->FindFile(resolved);
    return file ? std::optional<std::string>(file->content) : std::nullopt;
}

std::optional<std::time_t> FakeFtpServer::ModTime(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const FileTree::Node* file = tree_->FindFile(ResolvePath("/", path));
    return file ? std::optional<std::time_t>(file->modTime) : std::nullopt;
}

bool FakeFtpServer::Exists(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tree_->Find(ResolvePath("/", path)) != nullptr;
}

void FakeFtpServer::AddLink(const std::string& path, const std::string& target) {
    const std::string resolved = ResolvePath("/", path);
    std::lock_guard<std::mutex> lock(mutex_);
    tree_->MakeDirectories(ParentOf(resolved));
    tree_->AddLink(resolved, target);
}

void FakeFtpServer::Play(Quirk quirk) {
    std::lock_guard<std::mutex> lock(mutex_);
    quirks_.insert(quirk);
}

void FakeFtpServer::SetListing(const std::string& directory, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // LIST looks the text up under the path with links followed, so a listing for a linked
    // directory has to be set on its real path.
    listings_[ResolvePath("/", directory)] = std::move(text);
}

void FakeFtpServer::EnableTls() {
    // Built before the lock is taken, so the connections are not held up meanwhile. Later AUTH
    // commands find it.
    auto context = std::make_shared<const TlsContext>();
    std::lock_guard<std::mutex> lock(mutex_);
    tls_ = std::move(context);
}

void FakeFtpServer::SetMachineListing(const std::string& directory, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    machineListings_[ResolvePath("/", directory)] = std::move(text);
}

void FakeFtpServer::OnGreeting(Response response, int times) {
    // The empty verb stands for the greeting. A connection takes its script as it starts, so the
    // script must be added before the client connects.
    AddScript("", std::nullopt, std::move(response), times);
}

void FakeFtpServer::OnCommand(const std::string& verb, Response response, int times) {
    // Scripts are matched against the upper-case verb that Serve makes, hence the conversion.
    AddScript(Upper(verb), std::nullopt, std::move(response), times);
}

void FakeFtpServer::OnCommand(const std::string& verb, const std::string& argument, Response response, int times) {
    // Only the verb ignores case; the argument must equal the client's text exactly.
    AddScript(Upper(verb), argument, std::move(response), times);
}

void FakeFtpServer::AddScript(std::string verb, std::optional<std::string> argument, Response response, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(Script{std::move(verb), std::move(argument), std::move(response), times});
}

void FakeFtpServer::ReleaseStalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frees the commands that have arrived by now. One that arrives later notes the new number and
    // waits for the next call.
    ++releaseGeneration_;
    for (const auto& connection : connections_) connection->Wake();
}

std::vector<std::string> FakeFtpServer::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::string> FakeFtpServer::ConnectionCommands(std::size_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index without a connection gives an empty list, the same as a connection that has sent
    // nothing.
    return connection < connectionCommands_.size() ? connectionCommands_[connection] : std::vector<std::string>();
}

std::size_t FakeFtpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the connections accepted so far, closed ones included, because the command lists are
    // kept.
    return connectionCommands_.size();
}

bool FakeFtpServer::WaitForCommand(const std::string& command, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Looks through the whole record, so a command that came before the call counts too.
        // "RETR" matches "RETR a.txt" but not "RETRX", and case matters because lines are kept as
        // the client sent them.
        return std::any_of(commands_.begin(), commands_.end(), [&](const std::string& line) {
            return line == command || line.rfind(command + " ", 0) == 0;
        });
    });
}

bool FakeFtpServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connectionCommands_.size() >= count; });
}

bool FakeFtpServer::WaitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count covers connections whose thread has finished serving, whichever side ended them.
    return changed_.wait_for(lock, timeout, [&] { return closedConnections_ >= count; });
}

}  // namespace test
}  // namespace KavriWirna
