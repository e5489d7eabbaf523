#include "operations/FTPOperation.h"

#include <algorithm>
#include <utility>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "operations/CurlResults.h"
#include "operations/CurlSList.h"
#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

// `path` with each "/"-separated component passed through `convert` on its own: "/" separates the path
// on the server whatever the character set makes of the character (0x61 in IBM037).
template <typename Convert>
std::string EachComponent(const std::string& path, Convert convert) {
    std::string converted;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        converted += convert(path.substr(start, slash - start)) + '/';
    return converted + convert(path.substr(start));
}

}  // namespace

FTPOperation::FTPOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, NetChannelListener* caller,
                           Target target)
    : session(owner), listener(caller), operationUri(location) {
    if (target == Target::Directory && !operationUri.IsDirectory())
        operationUri.SetPath(operationUri.GetPath() + "/");
    options.textMode = session.Settings().transferType != 0;
    BuildUrl(target);
}

FTPOperation::FTPOperation(FTPNetChannelProcessor& owner, NetChannelListener* caller)
    : session(owner), listener(caller), operationUri(owner.CurrentDirUri()) {
    options.textMode = session.Settings().transferType != 0;
    BuildUrl(Target::Location);
}

FTPOperation::~FTPOperation() { session.PopOperation(); }

void FTPOperation::BuildUrl(Target target) {
    absolutePath = ResolvePath(operationUri);
    if (target == Target::ServerRoot || target == Target::Commands) {
        if (target == Target::ServerRoot)
            absolutePath = "/";
        else
            ToServerCharset(absolutePath);
        urlUri = session.ServerUri();
        urlUri.SetPath("/");
        options.url = ServerRootUrl(urlUri, session.Settings().pathnameCharset);
    } else {
        if (target == Target::Item) SplitItem();
        const Kavri::URI& current = session.CurrentDirUri();
        urlUri = operationUri;
        urlUri.SetUsername(current.GetUsername());
        urlUri.SetPassword(current.GetPassword());
        // The URL's path starts with "//", so libcurl starts from the server's root whatever the login left.
        const std::string urlPath = "/" + absolutePath;
        if (urlUri.IsRelative()) {
            urlUri.SetParts(current.GetScheme(), current.GetAuthority(), current.GetServerPort(), urlPath, "", "");
        } else {
            // The scheme check lets "unknown" stand for the connection's own.
            if (urlUri.GetScheme() == "unknown") urlUri.SetScheme(current.GetScheme());
            urlUri.SetPath(urlPath);
            urlUri.SetServerPort(current.GetServerPort());
        }
        options.url = EncodedUrl(urlUri);
    }
    // libcurl refuses the URL's user name and password alike.
    if (!FitsInUrl(urlUri.GetUsername()) || !FitsInUrl(urlUri.GetPassword())) throw WirnaException(Error::InvalidName);
    RefuseForeignLocation(operationUri);

    session.PushOperation(this);
}

void FTPOperation::SplitItem() {
    if (absolutePath == "/") {
        itemName = "/";
        return;
    }
    Kavri::URI item;
    item.SetPath(absolutePath);
    itemName = ToServerCharset(item.RemoveLastPathComponent());
    absolutePath = item.GetPath();
}

curl_off_t FTPOperation::ResumeOffset(std::streamoff position) {
    if (!session.Settings().resume) return 0;
    if (position < 0) {
        WirnaException failure(Error::StreamFailure);
        failure.message = "\"Resume\" is on and the stream cannot tell its position";
        throw failure;
    }
    if (position > 0 && options.textMode) {
        WirnaException failure(Error::NotSupported);
        failure.message = "a transfer in ASCII mode cannot resume";
        throw failure;
    }
    resumedAt = position;
    return resumedAt;
}

void FTPOperation::RefuseForeignLocation(const Kavri::URI& location) const {
    const Kavri::URI& server = session.ServerUri();
    const auto differs = [](const std::string& given, const std::string& expected) {
        return !given.empty() && given != expected;
    };
    const std::string scheme = location.GetScheme();
    // The scheme check lets "unknown" stand for the connection's own.
    if ((scheme != "unknown" && differs(scheme, server.GetScheme())) ||
        differs(location.GetAuthority(), server.GetAuthority()) ||
        differs(location.GetUsername(), server.GetUsername()) ||
        differs(location.GetPassword(), server.GetPassword()) ||
        differs(location.GetServerPort(), server.GetServerPort()))
        throw WirnaException(Error::InvalidArgument);
}

std::string FTPOperation::ResolvePath(const Kavri::URI& location) const {
    // Checked as given: ".." below could remove the segment that holds the byte from the path while the
    // text still reaches a command elsewhere (the connect's "CWD", a user name).
    for (const std::string& part : {location.GetScheme(), location.GetUsername(), location.GetPassword(),
                                    location.GetAuthority(), location.GetServerPort(), location.GetPath(),
                                    location.GetQuery(), location.GetFragment()})
        RefuseLineBreaks(part);
    Kavri::URI base = session.CurrentDirUri();
    std::string path = location.GetPath();
    // A location with a scheme names its path relative to the current directory, also after a "/".
    if (location.IsAbsolute() && !path.empty() && path[0] == '/') path.erase(0, 1);
    base.ChDir(path, true);
    return base.GetPath();
}

void FTPOperation::RefuseLineBreaks(const std::string& text) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) throw WirnaException(Error::InvalidName);
}

std::string FTPOperation::ToServerCharset(const std::string& text) const {
    std::string converted;
    try {
        converted = EachComponent(text, [this](const std::string& component) {
            return Kavri::Transcoder::UTF8ToEncoding(component, session.Settings().pathnameCharset);
        });
    } catch (const Kavri::TranscodeError&) {
        throw WirnaException(Error::InvalidName);
    }
    // The bytes that go out decide: in IBM037, for one, U+008E becomes 0x0A.
    RefuseLineBreaks(converted);
    return converted;
}

bool FTPOperation::FitsInUrl(const std::string& bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string FTPOperation::EncodedUrl(const Kavri::URI& location) const {
    // libcurl sends the path's bytes in the server's character set once it has decoded the URL, and
    // refuses the URL when they hold a control character: refused here, before anything is sent, the
    // connection stays as it was.
    if (!FitsInUrl(ToServerCharset(location.GetPath()))) throw WirnaException(Error::InvalidName);
    return location.ToEncodedString(session.Settings().pathnameCharset);
}

std::string FTPOperation::CwdCommand(const std::string& path) const { return "CWD " + ToServerCharset(path); }

bool FTPOperation::HasInvalidNameChars(const std::string& text) {
    return text.find_first_of("<>*&?") != std::string::npos;
}

bool FTPOperation::ApplyRootRule(RootOperation operation, bool* answer) const {
    // An item operation on the root names "/" as its item; the others keep the resolved path itself.
    const bool isRoot = itemName.empty() ? absolutePath == "/" : itemName == "/";
    if (!isRoot) return false;
    const RootRule rule = RootRuleFor(operation);
    if (rule.course == RootCourse::Fails) throw WirnaException(rule.code);
    if (rule.course == RootCourse::AnswersTrue && answer) *answer = true;
    return true;
}

void FTPOperation::Prepare() {
    session.PrepareForOperation();
}

CURLcode FTPOperation::Perform(std::initializer_list<std::string> commands) {
    return session.Perform(options, commands);
}

bool FTPOperation::RunCommands(std::initializer_list<std::string> commands) {
    Prepare();
    return Settle(Phase::Command, Perform(commands));
}

void FTPOperation::FollowRefusalRule(RefusalOperation operation, std::function<void()> probe) {
    refusalOperation = operation;
    refusalProbe = std::move(probe);
}

bool FTPOperation::Settle(Phase phase, CURLcode rc) {
    if (rc == CURLE_OK) return true;
    const int reply = session.LastReplyCode();
    const ResultOutcome outcome = OutcomeFor(rc, reply, phase);
    const WirnaException failure = Failure(outcome.code, rc);
    if (outcome.course == Course::Drop) session.DropUnusableConnection();
    // A cancelled operation's last reply says nothing about the location.
    if (session.IsCancelRequested()) throw WirnaException(Error::Cancelled);
    if (decisiveReply.reply != 0 && reply == decisiveReply.reply) throw WirnaException(decisiveReply.code);
    switch (outcome.course) {
        case Course::AbortData: {
            int aborted = 0;
            session.SendLiteral("ABOR", aborted);
            throw WirnaException(outcome.code);
        }
        case Course::NotEntered:
            RaiseNotFoundOrDenied();
        case Course::Refusal:
            if (!Reply::IsRefusal(reply)) break;
            [[fallthrough]];
        case Course::Rule:
            if (ApplyRefusalRule(reply)) return false;
            break;
        case Course::Fail:
        case Course::Drop:
            break;
    }
    throw failure;
}

bool FTPOperation::ApplyRefusalRule(int reply) {
    if (!refusalOperation) return false;
    const RefusalRule rule = RefusalRuleFor(*refusalOperation, reply);
    switch (rule.course) {
        case RefusalCourse::Fails:
            break;
        case RefusalCourse::NotFoundOrDenied:
            RaiseNotFoundOrDenied(operationUri);
        case RefusalCourse::AlreadyExistsOrDenied:
            throw WirnaException(Exists(operationUri) ? Error::AlreadyExists : Error::AccessDenied);
        case RefusalCourse::NotFoundOrGoesOn:
            if (!Exists(operationUri)) throw WirnaException(Error::NotFound);
            return true;
        case RefusalCourse::GoesOn:
            return true;
        case RefusalCourse::Probe:
            refusalProbe();
            break;
        case RefusalCourse::ProbeThenGoesOn:
            refusalProbe();
            return true;
    }
    if (rule.code == kResultTableCode) return false;
    throw WirnaException(rule.code);
}

void FTPOperation::CheckResult(CURLcode rc) const {
    if (rc == CURLE_OK) return;
    if (session.IsCancelRequested()) throw WirnaException(Error::Cancelled);
    throw Failure(OutcomeFor(rc, session.LastReplyCode(), Phase::Command).code, rc);
}

WirnaException FTPOperation::Failure(int code, CURLcode rc) const {
    WirnaException failure(code);
    failure.protocolErrorCode = rc;
    failure.replyCode = session.LastReplyCode();
    failure.protocolErrorText = session.FailureDetail(rc);
    return failure;
}

void FTPOperation::RaiseNotFoundOrDenied() {
    Kavri::URI path;
    path.SetPath(absolutePath);
    RaiseNotFoundOrDenied(path);
}

void FTPOperation::RaiseNotFoundOrDenied(const Kavri::URI& location) {
    throw WirnaException(Exists(location) ? Error::AccessDenied : Error::NotFound);
}

bool FTPOperation::Exists(const Kavri::URI& location) {
    bool exists = false;
    session.FileNameExists(location, exists, listener, false);
    return exists;
}

bool FTPOperation::QueryFacts(DirEntry& entry, MachineListingParser::Facts& facts, int* replyCode) {
    return QueryFacts(ResolvePath(operationUri), entry, facts, replyCode);
}

bool FTPOperation::QueryFacts(std::string path, DirEntry& entry, MachineListingParser::Facts& facts,
                              int* replyCode) {
    if (!session.UsesMachineListings()) return false;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    int reply = 0;
    std::string text;
    const std::string asked = ToServerCharset(path);
    session.SendLiteral("MLST " + asked, reply, text);
    if (replyCode) *replyCode = reply;
    std::string_view factLine;
    return reply == Reply::FileActionDone && FactLineOfMlstReply(text, factLine) &&
           MachineListingParser().ParseQueryLine(factLine, asked, entry, facts);
}

std::string FTPOperation::ServerRootUrl(const Kavri::URI& server, const std::string& charset) {
    Kavri::URI root = server;
    root.SetPath("/");
    return root.ToEncodedString(charset);
}

std::string FTPOperation::InPlaceUrl(const Kavri::URI& server, const std::string& charset) {
    Kavri::URI root = server;
    // libcurl drops the first "/" of a URL's path: "/" is left, an absolute path, which nocwd never enters.
    root.SetPath("//");
    return root.ToEncodedString(charset);
}

void FTPOperation::StayInDirectory() {
    options.url = InPlaceUrl(session.ServerUri(), session.Settings().pathnameCharset);
    options.stayInDirectory = true;
}

void FTPOperation::QuitAndRelease() { session.QuitAndRelease(); }

size_t FTPOperation::OnWorkingDirectoryReply(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0) return n;
    std::string line(data, n);
    if (LeadingInteger(line) != Reply::PathCreated) return n;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    // The directory is the second of the non-empty pieces between quote characters, as in '257 "/x" ok'.
    std::string directory;
    int piece = 0;
    for (size_t start = 0; start < line.size() && piece < 2;) {
        const size_t end = std::min(line.find('"', start), line.size());
        if (end > start && ++piece == 2) directory = line.substr(start, end - start);
        start = end + 1;
    }
    if (piece < 2) {
        if (line.size() <= 4) throw WirnaException(Error::UnexpectedReply);
        directory = line.substr(4);
    }
    // A path that would carry a line break into later commands is refused once the transfer is over.
    if (directory.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        directoryRefused = true;
        return n;
    }
    for (char& c : directory)
        if (c == '\\') c = '/';
    if (!directory.empty()) {
        if (directory.back() != '/') directory += '/';
        if (directory.front() != '/') directory.insert(0, "/");
    }
    directory = EachComponent(directory, [this](const std::string& component) {
        return Kavri::Transcoder::EncodingToUTF8(component, session.Settings().pathnameCharset);
    });

    Kavri::URI moved = session.CurrentDirUri();
    if (!moved.ChDir(directory, true)) throw WirnaException(Error::Unclassified);
    reportedDirectory = moved;
    directoryReported = true;
    return n;
}

void FTPOperation::ApplyReportedDirectory() {
    if (directoryRefused) throw WirnaException(Error::InvalidName);
    if (directoryReported) session.SetCurrentDirUri(reportedDirectory);
}

}  // namespace KavriWirna
