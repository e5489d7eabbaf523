// Sends one command text to the server as it is and reports the code of the server's final reply line.
// A refused command is no error: the caller decides what the reply means.
#pragma once

#include <string>

#include "FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPLiteral : public FTPOperation, public HeaderCallbackHandler {
public:
    // Sets *replyCode to 0; it holds the reply's code once Execute has run (0 if no reply came).
    FTPLiteral(FTPNetChannelProcessor& session, const std::string& command, int* replyCode);
    // 10 without a connection, 5 when no reply came within the time left; nothing else.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    std::string command;
    int* replyCodeOut;
};

}  // namespace KavriWirna
