// Sends one command text to the server as it is and reports the code of the server's final reply line.
// A refused command is no error: the caller decides what the reply means.
#pragma once

#include <string>

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPLiteral : public FTPOperation, public HeaderCallbackHandler {
public:
    // Sets *replyCode to 0; it holds the reply's code once Execute has run (0 if no reply came). A
    // `replyText` (may be null) holds the lines of the last reply, line ends kept, and is left empty when
    // that reply is longer than kMaxReplyText.
    FTPLiteral(FTPNetChannelProcessor& session, const std::string& command, int* replyCode,
               std::string* replyText = nullptr);

    static constexpr size_t kMaxReplyText = 64 * 1024;
    // 10 without a connection, 5 when no reply came within the time left; nothing else.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    // True for the commands that change the server's working directory.
    static bool MovesDirectory(const std::string& command);

    std::string command;
    int* replyCodeOut;
    std::string* replyTextOut;
    bool replyEnded = true;   // the last line seen ended a reply: the next one starts another
    bool replyTooLong = false;
};

}  // namespace KavriWirna
