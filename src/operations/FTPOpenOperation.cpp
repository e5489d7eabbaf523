#include "operations/FTPOpenOperation.h"

#include <ctime>
#include <map>
#include <sstream>

#include "operations/CurlResults.h"
#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {
constexpr const char* kProbeName = "XYIZNWSK";
constexpr const char* kLowerCaseProbeName = "xyiznwsk";
}  // namespace

FTPOpenOperation::FTPOpenOperation(FTPNetChannelProcessor& owner, const Kavri::URI& server,
                                   NetChannelListener* caller)
    : FTPOperation(owner, server, caller, Target::ServerRoot) {
    if (!operationUri.IsDirectory()) operationUri.SetPath(operationUri.GetPath() + "/");
    FollowRefusalRule(RefusalOperation::Open);
}

size_t FTPOpenOperation::OnHeader(const char* data, size_t size, size_t count) {
    return OnWorkingDirectoryReply(data, size, count);
}

void FTPOpenOperation::Execute() {
    if (session.HasConnection()) throw WirnaException(Error::AlreadyConnected);
    const std::string scheme = operationUri.GetScheme();
    if (scheme != "ftp" && scheme != "ftps") throw WirnaException(Error::InvalidArgument);
    // The start directory is entered relative to the login directory.
    std::string startPath = operationUri.GetPath();
    if (!startPath.empty() && startPath[0] == '/') startPath.erase(0, 1);
    const std::string enter = startPath.empty() ? std::string() : CwdCommand(startPath);

    HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
    session.BeginConnection(operationUri);
    CURLcode rc;
    try {
        // FEAT rides along, refusable, before the replies the connect reads (the last one's code counts).
        const std::string feat = session.Settings().machineListings ? "*FEAT" : "";
        // The last command is a PWD, whose success no other command gets: a reply the server sent twice
        // shows as a shifted dialogue. libcurl's own PWD already reported the login directory, which a
        // refused start directory is sorted against.
        rc = enter.empty() ? Perform({feat, "PWD"}) : Perform({feat, enter, "PWD"});
    } catch (...) {
        session.DropUnusableConnection();
        throw;
    }

    // A connection that never became usable ends here, without QUIT; the other results are settled once
    // the reported directory is known.
    if (rc != CURLE_OK && OutcomeFor(rc, session.LastReplyCode(), Phase::Connect).course == Course::Drop)
        Settle(Phase::Connect, rc);

    bool machineListings = false;
    try {
        // The login directory (or the entered one) as the server reported it.
        ApplyReportedDirectory();
        Settle(Phase::Connect, rc);
        machineListings = session.ListsByMachine();
    } catch (...) {
        QuitAndRelease();
        throw;
    }

    // The measured clock shifts LIST times alone: MLSD times are UTC, and then no file is written.
    session.SetServerClockDifference(FTPNetChannelProcessor::kClockNotMeasured);
    if (session.Settings().dirListUtc && !machineListings) {
        // The probe's own listing is read unshifted.
        long long difference = FTPNetChannelProcessor::kClockNotMeasured;
        try {
            difference = MeasureServerClock();
        } catch (...) {
            // "OpTOut" bounds the whole connect, the probe included: a probe that ran out of time fails it.
            QuitAndRelease();
            throw;
        }
        session.SetServerClockDifference(difference);
    }
}

long long FTPOpenOperation::MeasureServerClock() {
    std::stringstream source("a");
    Kavri::URI probe;
    probe.SetPath(kProbeName);
    long long difference = FTPNetChannelProcessor::kClockNotMeasured;
    long long now = 0;
    bool uploaded = false;
    for (bool lowerCaseTried = false;;) {
        try {
            session.PutData(source, probe, false, nullptr, false);
            uploaded = true;
            now = static_cast<long long>(std::time(nullptr)) / 60 * 60;
            break;
        } catch (const WirnaException& refused) {
            if (refused.code == Error::TimedOut) throw;
            const bool nameRefused = refused.code == Error::AccessDenied || refused.code == Error::InvalidName;
            if (!nameRefused || lowerCaseTried) break;
            probe.SetPath(kLowerCaseProbeName);
            lowerCaseTried = true;
            source.clear();
            source.seekg(0);
        }
    }
    if (!uploaded) return difference;

    try {
        // Keyed by bare name, which also leaves the directory's links unprobed: only the probe's line counts.
        std::map<std::string, DirEntry> entries;
        // The directory the connect entered, by its absolute path: the connect's own location would be
        // resolved once more below it.
        Kavri::URI here;
        here.SetPath(session.CurrentDirUri().GetPath());
        session.ListEntries(here, &entries, 1, 1, nullptr, false);
        const auto found = entries.find(probe.GetFilename(false));
        if (found != entries.end()) difference = now - found->second.modTime.ToTime_t();
    } catch (const WirnaException& failure) {
        if (failure.code == Error::TimedOut) throw;
        // The listing failed: nothing measured.
    }
    try {
        session.RemoveFile(probe, nullptr, false);
    } catch (const WirnaException& failure) {
        if (failure.code == Error::TimedOut) throw;
        // The probe file could not be removed; the connect still stands.
    }
    return difference;
}

}  // namespace KavriWirna
