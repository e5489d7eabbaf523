// Shared parts of the request engine tests: a gate that holds an operation on the worker, a recording listener
// that runs a hook inside its events, failure helpers, and the fixture with a channel over a test session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSession.h"
#include "support/ErrorCode.h"
#include "support/Latch.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace test {

// Holds the worker inside an operation until the test opens it. Thread-safe.
class Gate {
public:
    // Worker side: announces the arrival, then waits for Open.
    void Pass() {
        arrived_.Set();
        open_.Wait();
    }
    void AwaitArrival() { arrived_.Wait(); }
    void Open() { open_.Set(); }
    // An action that passes this gate.
    SessionScript::Action Holding() {
        return [this](TestSession&, const Kavri::URI&) { Pass(); };
    }

private:
    Latch arrived_;
    Latch open_;
};

// Records events like RecordingListener, after running `hook` (worker thread, engine lock held), so that
// whatever the hook stores is visible to a test that has waited for the event. A throwing hook still records.
class HookedListener : public RecordingListener {
public:
    void OnChannelEvent(NetChannel* channel, int event) override {
        try {
            if (hook) hook(channel, event);
        } catch (...) {
            RecordingListener::OnChannelEvent(channel, event);
            throw;
        }
        RecordingListener::OnChannelEvent(channel, event);
    }

    std::function<void(NetChannel* channel, int event)> hook;  // set before the request is posted
};

inline SessionScript::Action Failing(int code) {
    return [code](TestSession&, const Kavri::URI&) { throw WirnaException(code); };
}

inline Kavri::URI Location(const std::string& path) {
    return Kavri::URI("ftp://user:secret@127.0.0.1:2121" + path);
}

// A channel of its own, for one case of a table: deleted at the end of its scope, which waits for the session to end.
class StandaloneChannel {
public:
    StandaloneChannel() = default;
    ~StandaloneChannel() {
        delete channel_;
        EXPECT_TRUE(script_->AwaitDestroyed());
    }
    StandaloneChannel(const StandaloneChannel&) = delete;
    StandaloneChannel& operator=(const StandaloneChannel&) = delete;

    NetChannel& operator*() const { return *channel_; }
    NetChannel* operator->() const { return channel_; }
    SessionScript& Script() const { return *script_; }

private:
    TestChannel* const channel_ = new TestChannel;
    const std::shared_ptr<SessionScript> script_ = channel_->Script();
};

// A channel over a test session; TearDown deletes it (unless a test did) and checks that the session ends.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        delete channel;
        EXPECT_TRUE(script->AwaitDestroyed());
    }
    void Connect() { channel->OpenConnection(Location("/start/"), nullptr, false); }

    NetChannel* channel = new TestChannel;
    const std::shared_ptr<SessionScript> script = static_cast<TestChannel*>(channel)->Script();
};

}  // namespace test
}  // namespace KavriWirna
