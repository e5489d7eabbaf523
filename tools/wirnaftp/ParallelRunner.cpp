#include "ParallelRunner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "StatusOutput.h"

namespace wirnaftp {

namespace {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;

// The steps of a plan handed out to the channels: a step is ready once the directory step it lies in has
// succeeded; the steps within a failed one are never handed out.
class StepQueue {
public:
    explicit StepQueue(const Plan& plan) : within_(plan.steps.size()) {
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            if (plan.steps[i].within == Step::kNone)
                ready_.insert(i);
            else
                within_[plan.steps[i].within].push_back(i);
        }
    }

    // The first ready step in plan order; waits while none is ready but some are running. Empty once nothing
    // is left to hand out, or after Stop.
    std::optional<size_t> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || !ready_.empty() || running_ == 0; });
        if (stopped_ || ready_.empty()) return std::nullopt;
        const size_t step = *ready_.begin();
        ready_.erase(ready_.begin());
        ++running_;
        return step;
    }

    void Done(size_t step, bool succeeded) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        if (succeeded) ready_.insert(within_[step].begin(), within_[step].end());
        changed_.notify_all();
    }

    // A step taken and not carried out, for another channel.
    void GiveBack(size_t step) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        ready_.insert(step);
        changed_.notify_all();
    }

    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::vector<std::vector<size_t>> within_;  // the steps within each directory step
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<size_t> ready_;  // under mutex_, as the rest below
    size_t running_ = 0;
    bool stopped_ = false;
};

// The program's status output shared by the channels of a batch: their dialogue lines, the batch's line
// of the files done and the bytes moved, and the lines said on the way, each under one lock.
class BatchStatus {
public:
    BatchStatus(StatusOutput& output, size_t files, size_t channels) : output_(output), current_(channels, 0) {
        output_.BeginBatch(files);
    }
    ~BatchStatus() { output_.EndBatch(); }
    BatchStatus(const BatchStatus&) = delete;
    BatchStatus& operator=(const BatchStatus&) = delete;

    bool ShowsDialogue() const { return output_.ShowsDialogue(); }
    bool ShowsProgress() const { return output_.ShowsProgress(); }

    void StatusLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.StatusLine(line);
    }
    void PrintError(const std::string& what, const std::string& happened) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.PrintAbove([&] { wirnaftp::PrintError(what, happened); });
    }

    // The bytes the channel's running transfer has moved.
    void Progress(size_t channel, double done) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_[channel] = done;
        Draw();
    }
    // The channel's transfer has ended: its bytes stay counted.
    void TransferEnded(size_t channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        finishedBytes_ += current_[channel];
        current_[channel] = 0;
    }
    void FileDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++filesDone_;
        Draw();
    }

private:
    void Draw() {
        double bytes = finishedBytes_;
        for (const double done : current_) bytes += done;
        output_.BatchProgress(filesDone_, bytes);
    }

    StatusOutput& output_;
    std::mutex mutex_;
    std::vector<double> current_;  // under mutex_, as the rest below
    double finishedBytes_ = 0;
    size_t filesDone_ = 0;
};

// What one channel's runner reports, passed on to the batch's status: its dialogue lines marked with the
// channel's number ("#2 > RETR a.txt").
class ChannelStatus : public RequestStatus {
public:
    ChannelStatus(BatchStatus& batch, size_t channel) : batch_(batch), channel_(channel) {}

    bool ShowsDialogue() const override { return batch_.ShowsDialogue(); }
    bool ShowsProgress() const override { return batch_.ShowsProgress(); }
    void StatusLine(const std::string& line) override { batch_.StatusLine("#" + std::to_string(channel_ + 1) + line); }
    void PrintNote(const std::string& what, const std::string& happened) override { batch_.PrintError(what, happened); }
    void BeginTransfer(const TransferLabel&) override {}
    void Progress(double done, double) override { batch_.Progress(channel_, std::max(done, 0.0)); }
    void EndTransfer() override { batch_.TransferEnded(channel_); }

private:
    BatchStatus& batch_;
    const size_t channel_;
};

// One run of a plan over several channels, one thread each.
class ParallelBatch {
public:
    ParallelBatch(const Invocation& invocation, Connections& connections, const Plan& plan, Batch& batch,
                  size_t files, size_t channels)
        : invocation_(invocation), connections_(connections), plan_(plan), batch_(batch), queue_(plan),
          status_(connections.Output(), files, channels), channels_(channels) {}

    // Runs every channel to its end; throws the failure that ended the batch, if one did.
    void Run() {
        batch_.PrintSkipsThrough([this](const std::string& what, const std::string& happened) {
            status_.PrintError(what, happened);
        });
        std::vector<std::thread> threads;
        for (size_t channel = 0; channel < channels_; ++channel)
            threads.emplace_back([this, channel] { Channel(channel); });
        for (std::thread& thread : threads) thread.join();
        batch_.PrintSkipsThrough(nullptr);
        if (ending_) std::rethrow_exception(ending_);
    }

private:
    // Channel 0 is the invocation's own, already connected; the others log in when they first have a step.
    void Channel(size_t channel) {
        ChannelStatus status(status_, channel);
        std::optional<Connection> own;
        std::optional<RequestRunner> mainRequests;
        std::optional<Registration> registration;
        NetChannel* netChannel = nullptr;
        RequestRunner* requests = nullptr;
        if (channel == 0) {
            netChannel = &invocation_.channel;
            requests = &mainRequests.emplace(invocation_.channel, status);
            registration.emplace(connections_, *requests);
        }
        std::string where;
        while (const std::optional<size_t> index = queue_.Take()) {
            const Step& step = plan_.steps[*index];
            if (!requests) {
                try {
                    own.emplace(connections_.Open(status));
                } catch (const WirnaException& failure) {
                    queue_.GiveBack(*index);
                    if (failure.code == KavriWirna::Error::Cancelled) End(std::make_exception_ptr(failure));
                    return;
                }
                netChannel = own->channel.get();
                requests = own->requests.get();
            }
            const Invocation on{*netChannel, *requests, invocation_.out, where};
            bool succeeded = false;
            try {
                succeeded = CarryStep(on, plan_, step, LabelOf(step, 0, 1), batch_);
            } catch (const WirnaException& failure) {
                End(std::make_exception_ptr(
                    PathError(where, DescribeFailure(failure, where, requests->DialogueOf(failure)))));
            } catch (...) {
                End(std::current_exception());
            }
            if (step.IsTransfer()) status_.FileDone();
            queue_.Done(*index, succeeded);
        }
        if (!own) return;
        try {
            own->requests->Run([](NetChannel& c, NetChannelListener* listener) { c.CloseConnection(listener, true); });
        } catch (const WirnaException&) {
            // The files are moved; how the extra connection ended is no part of the outcome.
        }
    }

    // The first failure that ends the batch is the one reported; the other channels' transfers are cancelled.
    void End(std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_) return;
            ending_ = failure;
        }
        queue_.Stop();
        connections_.Interrupt();
    }

    const Invocation& invocation_;
    Connections& connections_;
    const Plan& plan_;
    Batch& batch_;
    StepQueue queue_;
    BatchStatus status_;
    const size_t channels_;
    std::mutex mutex_;
    std::exception_ptr ending_;  // under mutex_
};

}  // namespace

bool CarriesInParallel(const Plan& plan, const Batch& batch) {
    if (batch.Single()) return false;
    size_t transfers = 0;
    for (const Step& step : plan.steps) {
        if (step.standardStream) return false;
        // A directory is removed after what it holds: the opposite order of the directory steps here.
        if (step.kind == Step::Kind::RemoveRemoteDirectory) return false;
        transfers += step.IsTransfer();
    }
    return transfers >= 2;
}

void CarryInParallel(const Invocation& invocation, Connections& connections, const Plan& plan, Batch& batch) {
    size_t files = 0;
    for (const Step& step : plan.steps) files += step.IsTransfer();
    ParallelBatch(invocation, connections, plan, batch, files, std::min(files, connections.Parallel())).Run();
    batch.Finish();
}

}  // namespace wirnaftp
