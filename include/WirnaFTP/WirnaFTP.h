// Everything a host needs to use the FTP channel library: the channel interface, its listener,
// the exception and directory entry records, and the host value types they are built on.
#pragma once

#include "Brellix/Threads.h"
#include "Brellix/TimeStamp.h"
#include "Brellix/Transcoder.h"
#include "Brellix/URI.h"
#include "DirEntry.h"
#include "NetChannel.h"
#include "WirnaException.h"
