// The features a server lists in its reply to FEAT, read line by line and bounded in size, and the
// questions the session asks of them. Plain value: one reader per reply, not shared while it reads.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace KavriWirna {

class ServerFeatures {
public:
    // What is kept of a hostile reply: features past the count, keywords and facts past the length are
    // dropped, as are the facts past the count.
    static constexpr size_t kMaxFeatures = 64;
    static constexpr size_t kMaxKeywordLength = 32;
    static constexpr size_t kMaxMlstFacts = 32;
    static constexpr size_t kMaxFactLength = 32;

    // One line of the reply, in order, with or without its line end. The reply is a multi-line 211 reply
    // ("211-" first line, one feature per line that starts with a space, "211 " last line); a reply of any
    // other form, such as 500 from a server without FEAT or a one-line 211, lists no feature. Lines after the
    // reply's last line are ignored.
    void ReadReplyLine(std::string_view line);

    // Whether the keyword (any case) is listed, e.g. "MDTM".
    bool Offers(std::string_view keyword) const;
    bool OffersMLST() const { return Offers("MLST"); }
    bool OffersUTF8() const { return Offers("UTF8"); }
    // Whether MLST's fact list names the fact (any case) and MLST sends it: marked with "*", or named in
    // the reply to "OPTS MLST" (ReadMlstOptsReply).
    bool SendsFact(std::string_view fact) const;
    // Whether MLST's fact list names any fact at all; without one nothing is known of what it sends.
    bool ListsFacts() const { return !mlstFacts.empty(); }

    // "OPTS MLST" with those of `wanted` (any case) that the fact list names, in the order given, when
    // one of them is not sent; empty when every one named is sent already.
    std::string MlstOptsCommand(std::initializer_list<std::string_view> wanted) const;
    // The reply to that command, its lines as received: a 200 reply that names facts ("200 MLST OPTS
    // type;size;UNIX.mode;") says which are sent from now on; any other reply changes nothing.
    void ReadMlstOptsReply(std::string_view reply);

private:
    struct Fact {
        std::string name;  // lower case
        bool sent;
    };

    void ReadFeature(std::string_view feature);
    const Fact* FindFact(std::string_view fact) const;

    enum class State { BeforeReply, InReply, AfterReply };
    State state = State::BeforeReply;
    std::vector<std::string> keywords;  // upper case
    std::vector<Fact> mlstFacts;
};

}  // namespace KavriWirna
