// A session for testing the request engine without FTP: each operation records its call, runs the test's
// action on the worker thread and then fills its outputs. SessionScript is the test's side; it is thread-safe.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "private/FTPNetChannel.h"
#include "private/RequestDelegator.h"
#include "private/RequestProcessor.h"
#include "support/Latch.h"

namespace KavriWirna {
namespace test {

// Lets tests watch and steer engine requests without a server. An operation formats its inputs as
// text and goes through the session's private Perform to SessionScript::Perform, which stores the
// call and then runs the test's action. Outputs and the connected state change only after that
// returns, so an action can hold a request, or fail it by throwing, while they are still
// untouched. A test copies the script pointer from TestChannel before deleting the channel, and
// can then still read the calls, the cancel count and the destruction signal.
class TestSession;

// One operation as the session received it.
struct SessionCall {
    std::string text;  // the operation's name and inputs, e.g. "ChMod /pub/a 420"
    // Stored as received and not owned. The script never calls through it, so it serves for
    // comparing identity, even once the listener itself is gone.
    NetChannelListener* listener;
    bool background;
};

class SessionScript {
public:
    // What every operation does after recording its call, on the worker thread and without the engine's
    // lock; `location` is the operation's first location (empty when it has none). A throw fails the request.
    using Action = std::function<void(TestSession& session, const Kavri::URI& location)>;

    void SetAction(Action action) {
        std::lock_guard<std::mutex> lock(mutex_);
        action_ = std::move(action);
    }
    // The call is stored before the action runs, so an operation whose action throws or is still
    // blocked already shows in Calls.
    void Perform(TestSession& session, SessionCall call, const Kavri::URI& location) {
        Action action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
            // Copied so that it can run after the lock is released. An action may block at a gate
            // while the test reads Calls or sets another action; holding the lock here would block
            // the test too. A replacement leaves the running copy intact.
            action = action_;
        }
        // The action is empty until a test sets one, and again after SetAction(nullptr). Calling
        // an empty std::function would throw and so fail the request.
        if (action) action(session, location);
    }
    // Returns a copy, so a test can walk through it without the lock while the worker appends
    // further calls.
    std::vector<SessionCall> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> CallTexts() const {
        std::vector<std::string> texts;
        for (const SessionCall& call : Calls()) texts.push_back(call.text);
        return texts;
    }
    void CountCancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++cancels_;
    }
    int Cancels() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancels_;
    }
    void MarkDestroyed() { destroyed_.Set(); }
    // Waits until the session has been destroyed; false if that does not happen within a generous limit.
    bool AwaitDestroyed() { return destroyed_.WaitFor(std::chrono::seconds(30)); }

private:
    // Guards action_, calls_ and cancels_, and is mutable so that the const readers can lock it.
    // destroyed_ is used without it, so a test blocked in AwaitDestroyed does not hold up the
    // other methods.
    mutable std::mutex mutex_;
    Action action_;
    std::vector<SessionCall> calls_;
    int cancels_ = 0;
    Latch destroyed_;
};

class TestSession : public RequestProcessor<FTPNetChannel, FTPNetChannel, WirnaException> {
public:
    // The other two times are built from 0, so a caller that confuses the modification time with
    // either of them gets a visibly different value.
    static constexpr long long kModifiedTicks = 131000000000000000LL;

    explicit TestSession(NetChannel* outerChannel) : RequestProcessor(outerChannel) {}
    // The body runs before the members and the base are torn down, so script is still valid here,
    // even if the session holds the last reference to it.
    ~TestSession() override { script->MarkDestroyed(); }

    // Counted apart from the calls: a cancel adds no entry to Calls and runs no action. The two
    // getters below leave no trace in the script either.
    void OnCancel() override { script->CountCancel(); }
    void GetCurrentLocation(std::string& text) override { text = "/cwd/"; }
    void GetProtocolName(std::string& name) override { name = "Test"; }

    void OpenConnection(const Kavri::URI& server, NetChannelListener* listener, bool background) override {
        Perform("OpenConnection " + Path(server), server, listener, background);
        // Skipped when the action throws, so a failed open leaves the connected state as it was.
        // CloseConnection follows the same order.
        SetConnected(true);
    }
    void CloseConnection(NetChannelListener* listener, bool background) override {
        // There is no location to pass on, so the action receives an empty URI; GetCWD and the two
        // property operations do the same.
        Perform("CloseConnection", Kavri::URI(), listener, background);
        SetConnected(false);
    }
    void GetData(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener, bool background) override {
        Perform("GetData " + Path(file), file, listener, background);
        sink << "data";
    }
    // The source stream is never read, so its contents cannot be checked through the script. The
    // flag is recorded as 1 or 0, e.g. "PutData /pub/a 0".
    void PutData(std::istream&, const Kavri::URI& file, bool option, NetChannelListener* listener,
                 bool background) override {
        Perform("PutData " + Path(file) + " " + std::to_string(option), file, listener, background);
    }
    void FileNameExists(const Kavri::URI& location, bool& exists, NetChannelListener* listener,
                        bool background) override {
        Perform("FileNameExists " + Path(location), location, listener, background);
        exists = true;
    }
    void IsDirectory(const Kavri::URI& location, bool& isDirectory, NetChannelListener* listener,
                     bool background) override {
        Perform("IsDirectory " + Path(location), location, listener, background);
        isDirectory = true;
    }
    // Reports the number the file is named after: "/pub/42" has 42 bytes.
    void GetFileSize(const Kavri::URI& file, long long& size, NetChannelListener* listener, bool background) override {
        Perform("GetFileSize " + Path(file), file, listener, background);
        // atoll yields 0 for a name that does not begin with a number, so such a file is reported
        // as empty rather than failing.
        size = std::atoll(file.GetFilename(false).c_str());
    }
    void GetTimeStamp(const Kavri::URI& location, Kavri::TimeStamp& first, Kavri::TimeStamp& modified,
                      Kavri::TimeStamp& third, NetChannelListener* listener, bool background) override {
        Perform("GetTimeStamp " + Path(location), location, listener, background);
        first = Kavri::TimeStamp(0);
        modified = Kavri::TimeStamp(kModifiedTicks);
        third = Kavri::TimeStamp(0);
    }
    // The action receives only the source; the target appears only in the recorded text, e.g.
    // "Rename /pub/a /pub/b". RemoteCopy and CopyPermissions work the same way.
    void Rename(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener, bool background) override {
        Perform("Rename " + Path(from) + " " + Path(to), from, listener, background);
    }
    void RemoteCopy(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                    bool background) override {
        Perform("RemoteCopy " + Path(from) + " " + Path(to), from, listener, background);
    }
    void GetCWD(Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Perform("GetCWD", Kavri::URI(), listener, background);
        directory = Kavri::URI("/cwd/");
    }
    void ChDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Perform("ChDir " + Path(directory), directory, listener, background);
    }
    void MkDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Perform("MkDir " + Path(directory), directory, listener, background);
    }
    // The mode is recorded in decimal, so octal 0644 appears as 420 in the text a test compares.
    void ChMod(const Kavri::URI& location, int mode, NetChannelListener* listener, bool background) override {
        Perform("ChMod " + Path(location) + " " + std::to_string(mode), location, listener, background);
    }
    void CopyPermissions(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                         bool background) override {
        Perform("CopyPermissions " + Path(from) + " " + Path(to), from, listener, background);
    }
    void GetDirListing(const Kavri::URI& directory, std::vector<DirEntry>& entries, int listingMode,
                       NetChannelListener* listener, bool background) override {
        Perform("GetDirListing " + Path(directory) + " " + std::to_string(listingMode), directory, listener,
                background);
        // Appends one default entry and keeps whatever the caller's vector already held.
        entries.emplace_back();
    }
    void RemoveFile(const Kavri::URI& file, NetChannelListener* listener, bool background) override {
        Perform("RemoveFile " + Path(file), file, listener, background);
    }
    void RemoveDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Perform("RemoveDir " + Path(directory), directory, listener, background);
    }
    void SetProperties(const PropertyList& properties, NetChannelListener* listener, bool background) override {
        std::string text = "SetProperties";
        // Pairs are recorded in list order, e.g. "SetProperties DirListUTC=false", so a test's
        // expected text depends on that order.
        for (const auto& property : properties) text += " " + property.first + "=" + property.second;
        Perform(text, Kavri::URI(), listener, background);
    }
    void GetProperties(PropertyList& properties, NetChannelListener* listener, bool background) override {
        Perform("GetProperties", Kavri::URI(), listener, background);
        // Assigns instead of appending, so properties already in the caller's list are lost.
        properties = {{"Name", "Value"}};
    }

    // The pointer is const, so the session keeps one script for life and each copy of the pointer
    // refers to the same record.
    const std::shared_ptr<SessionScript> script = std::make_shared<SessionScript>();

private:
    // Only the path enters the recorded text; a test that needs another part of the location has
    // to look at it in its action.
    static std::string Path(const Kavri::URI& location) { return location.GetPath(); }
    void Perform(std::string text, const Kavri::URI& location, NetChannelListener* listener, bool background) {
        script->Perform(*this, SessionCall{std::move(text), listener, background}, location);
    }
};

// The channel over a test session, as createNetChannel's channel is over an FTP session.
class TestChannel : public RequestDelegator<FTPNetChannel, TestSession> {
public:
    // The session's script; it outlives the session, which the worker destroys.
    std::shared_ptr<SessionScript> Script() const { return processor->script; }
};

}  // namespace test
}  // namespace KavriWirna
