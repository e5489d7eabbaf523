// File transfers: downloads into the host's streams and uploads from them.
#include "operations/FTPGetOperation.h"
#include "operations/FTPPutOperation.h"
#include "operations/FTPSetModTimeOperation.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetData(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener, bool) {
    if (!sink.good()) throw WirnaException(Error::StreamFailure);
    FTPGetOperation(*this, file, sink, listener).Execute();
}

void FTPNetChannelProcessor::PutData(std::istream& source, const Kavri::URI& file, bool option,
                                     NetChannelListener* listener, bool) {
    if (option) throw WirnaException(Error::NotSupported);
    const std::string modTime = properties_.TakePutModTime();
    FTPPutOperation(*this, file, source, listener).Execute();
    if (modTime.empty()) return;
    FTPSetModTimeOperation setTime(*this, file, modTime, listener);
    setTime.Execute();
    using Outcome = FTPSetModTimeOperation::Outcome;
    const Outcome outcome = setTime.Result();
    const char* const result = outcome == Outcome::Set ? "set" : outcome == Outcome::Refused ? "refused" : "not offered";
    properties_.SetText(ChannelProperties::kPutModTimeResult, result);
    if (outcome != Outcome::Set)
        SetStatusText(std::string("modification time not set: MFMT ") + result);
}

}  // namespace KavriWirna
