// The channel object that createNetChannel returns: the request delegator over one FTP session, nothing added.
// Any thread may call it; the host owns it and deletes it, which returns at once (see RequestDelegator).
#pragma once

#include "private/FTPNetChannel.h"
#include "private/RequestDelegator.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

class FTPNetChannelImpl : public RequestDelegator<FTPNetChannel, FTPNetChannelProcessor> {};

}  // namespace KavriWirna
