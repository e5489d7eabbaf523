// The FTP flavour of the channel interface: the type on which requests run and which both the
// caller-side delegator and the worker-side session implement. It adds nothing to NetChannel.
#pragma once

#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {

class FTPNetChannel : public NetChannel {};

}  // namespace KavriWirna
