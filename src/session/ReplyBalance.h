// Matches the server's replies to the commands sent during one libcurl perform, so that a reply answering
// no command is noticed before its bytes are read, and a reply still due when the perform ends is known.
#pragma once

#include <cstddef>

namespace KavriWirna {

class ReplyBalance {
public:
    // The most bytes one reply may take, all its lines together: libcurl before 8.6 ends a longer reply
    // itself, later ones read on until a time limit (a server sending lines without end).
    static constexpr size_t kMaxReplyBytes = 1 << 20;

    // A new perform: nothing sent, nothing awaited, nothing unmatched.
    void Start() { *this = ReplyBalance(); }
    // A socket was opened; before the perform's first command that is a control connection, owing a greeting.
    void ConnectionOpened() {
        if (commandsSent_ == 0) greetingDue_ = true;
    }
    // Sent command text; every line end is one command.
    void CommandSent(const char* data, size_t size);
    // True while a command (or a new connection's greeting) still owes its final reply.
    bool ReplyAwaited() const { return finalReplies_ < commandsSent_ + (greetingDue_ ? 1 : 0); }
    // Takes one received reply line. False, without reading it, when no reply is awaited, or when a final
    // reply cannot answer the command it would answer (a success that USER, PASS or PWD never gets: the
    // dialogue has shifted); the perform is then unmatched for good. False, too, for the line that takes a
    // reply past kMaxReplyBytes; the perform is then overlong for good. A line of three digits and a space
    // other than 1yz is a final reply, as libcurl reads it.
    bool Accept(const char* line, size_t size);

    bool Unmatched() const { return unmatched_; }
    bool Overlong() const { return overlong_; }
    size_t CommandsSent() const { return commandsSent_; }

private:
    char awaitedVerb_[5] = {};  // the first four letters of the last command sent
    size_t commandsSent_ = 0;
    size_t finalReplies_ = 0;
    size_t replyBytes_ = 0;  // of the reply being received
    bool greetingDue_ = false;
    bool unmatched_ = false;
    bool overlong_ = false;
};

}  // namespace KavriWirna
