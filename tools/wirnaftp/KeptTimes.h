// The modification times the transfer commands keep: a download gets the server's time, an upload with -p
// gives the server the local file's, and a mirror compares them. Times are whole seconds since 1970, UTC.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "Commands.h"

namespace wirnaftp {

// The time of a file's listing entry where it is exact to the second (a machine listing's), else none: a
// plain listing's time may lack the seconds or the time of day, and a link's is its own, not its file's.
std::optional<std::time_t> ExactTime(const KavriWirna::DirEntry& entry);

// The server's time of the file `remote` by MDTM; none where the server gives none for this file (the
// connection still usable). Where the server refuses MDTM, the library's answer comes from the parent's
// listing and may lack the seconds.
std::optional<std::time_t> ServerTime(const Invocation& invocation, const std::string& remote);

// Uploads through `upload` and gives the file `modified` with MFMT where the server offers it; says on
// one line when it could not (the upload is not failed for it).
void UploadWithTime(const Invocation& invocation, std::time_t modified, const std::function<void()>& upload);

}  // namespace wirnaftp
