// File transfers: downloads into the host's streams and uploads from them.
#include "operations/FTPGetOperation.h"
#include "operations/FTPPutOperation.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetData(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener, bool) {
    if (!sink.good()) throw WirnaException(Error::StreamFailure);
    FTPGetOperation(*this, file, sink, listener).Execute();
}

void FTPNetChannelProcessor::PutData(std::istream& source, const Kavri::URI& file, bool option,
                                     NetChannelListener* listener, bool) {
    if (option) throw WirnaException(Error::NotSupported);
    FTPPutOperation(*this, file, source, listener).Execute();
}

}  // namespace KavriWirna
