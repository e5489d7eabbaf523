#include "session/ServerFeatures.h"

#include <algorithm>

namespace KavriWirna {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Printable ASCII without the space: what a keyword or fact name may hold.
bool IsTokenByte(char c) { return c > ' ' && c < 0x7f; }

bool IsToken(std::string_view text, size_t maxLength) {
    return !text.empty() && text.size() <= maxLength && std::all_of(text.begin(), text.end(), IsTokenByte);
}

std::string Converted(std::string_view text, char (*convert)(char)) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), convert);
    return result;
}

}  // namespace

void ServerFeatures::ReadReplyLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    switch (state) {
        case State::BeforeReply:
            state = line.substr(0, 4) == "211-" ? State::InReply : State::AfterReply;
            break;
        case State::InReply:
            if (!line.empty() && line[0] == ' ') {
                ReadFeature(line.substr(1));
            } else if (line.substr(0, 4) == "211 " || line == "211") {
                state = State::AfterReply;
            }
            break;
        case State::AfterReply:
            break;
    }
}

// "KEYWORD" or "KEYWORD parameters"; only MLST's parameters, its fact list, are kept.
void ServerFeatures::ReadFeature(std::string_view feature) {
    const size_t space = feature.find(' ');
    const std::string_view keyword = feature.substr(0, space);
    if (keywords.size() == kMaxFeatures || !IsToken(keyword, kMaxKeywordLength)) return;
    const std::string upper = Converted(keyword, Upper);
    if (Offers(upper)) return;
    keywords.push_back(upper);
    if (upper != "MLST" || space == std::string_view::npos) return;

    // "type*;size*;modify*;UNIX.mode;": facts marked "*" are sent by default.
    const std::string_view list = feature.substr(space + 1);
    for (size_t start = 0; start < list.size() && mlstFacts.size() < kMaxMlstFacts;) {
        const size_t end = std::min(list.find(';', start), list.size());
        std::string_view fact = list.substr(start, end - start);
        start = end + 1;
        const bool sent = !fact.empty() && fact.back() == '*';
        if (sent) fact.remove_suffix(1);
        if (!IsToken(fact, kMaxFactLength) || FindFact(fact) != nullptr) continue;
        mlstFacts.push_back({Converted(fact, Lower), sent});
    }
}

bool ServerFeatures::Offers(std::string_view keyword) const {
    return std::find(keywords.begin(), keywords.end(), Converted(keyword, Upper)) != keywords.end();
}

const ServerFeatures::Fact* ServerFeatures::FindFact(std::string_view fact) const {
    const std::string lower = Converted(fact, Lower);
    for (const Fact& listed : mlstFacts) {
        if (listed.name == lower) return &listed;
    }
    return nullptr;
}

bool ServerFeatures::SendsFact(std::string_view fact) const {
    const Fact* listed = FindFact(fact);
    return listed != nullptr && listed->sent;
}

std::string ServerFeatures::MlstOptsCommand(std::initializer_list<std::string_view> wanted) const {
    std::string facts;
    bool missing = false;
    for (std::string_view fact : wanted) {
        const Fact* listed = FindFact(fact);
        if (!listed) continue;
        facts += listed->name + ";";
        missing = missing || !listed->sent;
    }
    return missing ? "OPTS MLST " + facts : std::string();
}

void ServerFeatures::ReadMlstOptsReply(std::string_view reply) {
    const std::string_view line = reply.substr(0, reply.find_first_of("\r\n"));
    if (line.substr(0, 4) != "200 ") return;
    // The fact list is the reply's last word: "200 MLST OPTS type;size;".
    const std::string_view list = line.substr(line.rfind(' ') + 1);
    if (list.find(';') == std::string_view::npos) return;
    for (Fact& fact : mlstFacts) fact.sent = false;
    for (size_t start = 0; start < list.size();) {
        const size_t end = std::min(list.find(';', start), list.size());
        const std::string_view named = list.substr(start, end - start);
        start = end + 1;
        for (Fact& fact : mlstFacts)
            if (!named.empty() && fact.name == Converted(named, Lower)) fact.sent = true;
    }
}

}  // namespace KavriWirna
