#include "SessionProbe.h"

#include <memory>

namespace KavriWirna {
namespace test {

namespace {

// Of a kind that the engine accepts with or without a connection.
struct SessionRequest : Request<FTPNetChannel> {
    explicit SessionRequest(const std::function<void(FTPNetChannelProcessor&)>& body)
        : Request(nullptr, false, RequestKinds::kGetProperties), body(body) {}
    void Execute(FTPNetChannel& channel) override { body(static_cast<FTPNetChannelProcessor&>(channel)); }
    void Describe(std::string& operation, std::string& source, std::string& target) const override {
        Report(operation, source, target, "", "");
    }
    const std::function<void(FTPNetChannelProcessor&)>& body;
};

}  // namespace

void RunOnSession(FTPNetChannelImpl& channel, const std::function<void(FTPNetChannelProcessor& session)>& body) {
    channel.PostRequest(std::make_unique<SessionRequest>(body), false);
}

}  // namespace test
}  // namespace KavriWirna
