// Gives a remote file a modification time with "MFMT" in its parent directory, where the server's FEAT
// lists the command. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPSetModTimeOperation : public FTPOperation {
public:
    // What became of the time.
    enum class Outcome { Set, NotOffered, Refused };

    // `time`: 14 digits YYYYMMDDHHMMSS, UTC, as ChannelProperties checked them.
    FTPSetModTimeOperation(FTPNetChannelProcessor& session, const Kavri::URI& file, const std::string& time,
                           NetChannelListener* listener);

    // Sends "FEAT" first unless it went out on this login; nothing more where it does not list "MFMT". A
    // refusal is an outcome, not a failure; a cancel or a lost connection throws.
    void Execute() override;
    Outcome Result() const { return outcome; }

private:
    std::string command;
    Outcome outcome = Outcome::NotOffered;
};

}  // namespace KavriWirna
