/*
 * Feeds FEAT replies line by line to ServerFeatures and checks what it then reports: whether MLST
 * and UTF8 are offered and which facts the server sends. The lines must arrive in order, since
 * "211-" opens the feature list and "211 " closes it. MlstOptsCommand then turns the wanted facts
 * into an "OPTS MLST" command or an empty string, and ReadMlstOptsReply updates which facts count
 * as sent. The last test goes past the limits on names and counts and checks where keeping stops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ServerFeatures.h"

namespace KavriWirna {
namespace {

// Lines may come with or without their CRLF; the replies below use both forms.
ServerFeatures Read(const std::vector<std::string>& lines) {
    ServerFeatures features;
    for (const std::string& line : lines) features.ReadReplyLine(line);
    return features;
}

struct FeatReply {
    // Labels the case in failure messages; the parser never sees it.
    const char* server;
    std::vector<std::string> lines;
    bool mlst;
    bool utf8;
    std::vector<const char*> sentFacts;   // listed with "*"
    std::vector<const char*> otherFacts;  // listed without "*"
};

// The made-up replies cover the edges of the format: a feature line needs its leading space and a
// place between the opening and the closing line, and a one-line "211 " reply opens no list at
// all.
TEST(ServerFeaturesTest, ReadsFeatReplies) {
    const FeatReply kReplies[] = {
        {"pure-ftpd",
         {"211-Extensions supported:\r\n", " UTF8\r\n", " EPRT\r\n", " IDLE\r\n", " MDTM\r\n", " SIZE\r\n",
          " MFMT\r\n", " REST STREAM\r\n", " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;\r\n",
          " MLSD\r\n", " PRET\r\n", " AUTH TLS\r\n", " TVFS\r\n", " EPSV\r\n", "211 End.\r\n"},
         true, true, {"type", "size", "sizd", "modify", "UNIX.mode", "unique"}, {}},
        // No MLSD line: MLST implies it.
        {"proftpd",
         {"211-Features:", " CLNT", " EPRT", " LANG en-US*", " MDTM", " MFF modify;UNIX.group;UNIX.mode;", " MFMT",
          " MLST modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.groupname*;UNIX.mode*;UNIX.owner*;"
          "UNIX.ownername*;",
          " RANG STREAM", " REST STREAM", " SIZE", " TVFS", " UTF8", "211 End"},
         true, true, {"modify", "perm", "size", "type", "unix.mode"}, {}},
        {"vsftpd",
         {"211-Features:\r\n", " EPRT\r\n", " EPSV\r\n", " MDTM\r\n", " PASV\r\n", " REST STREAM\r\n", " SIZE\r\n",
          " TVFS\r\n", "211 End\r\n"},
         false, false, {}, {}},
        {"no FEAT", {"500 Unknown command.\r\n"}, false, false, {}, {}},
        {"one-line 211", {"211 No features\r\n", " MLST type*;\r\n"}, false, false, {}, {}},
        {"features after the end", {"211-Features:", "211 End", " MLST type*;", " UTF8"}, false, false, {}, {}},
        {"not a feature line", {"211-Features:", "211-MLST type*;", "UTF8", " MLSD", "211 End"}, false, false,
         {}, {}},
        {"any case", {"211-x", " mlst Type*;SIZE;modify*;;*;", " utf8", "211 x"}, true, true,
         {"type", "MODIFY"}, {"size", "Size"}},
        {"MLST without facts", {"211-x", " MLST", "211 x"}, true, false, {}, {}},
    };
    for (const FeatReply& reply : kReplies) {
        SCOPED_TRACE(reply.server);
        const ServerFeatures features = Read(reply.lines);
        EXPECT_EQ(features.OffersMLST(), reply.mlst);
        EXPECT_EQ(features.OffersUTF8(), reply.utf8);
        for (const char* fact : reply.sentFacts) {
            EXPECT_TRUE(features.SendsFact(fact)) << fact;
        }
        for (const char* fact : reply.otherFacts) {
            // SendsFact is false for an unknown fact too, so a command that is not empty is what
            // proves the fact was listed.
            EXPECT_NE(features.MlstOptsCommand({fact}), "") << fact << ": listed, to be asked for";
            EXPECT_FALSE(features.SendsFact(fact)) << fact;
        }
        // Facts match by whole name without the separator, even where UNIX.uid itself is sent. The
        // empty name must not match either, although the "any case" reply contains ";;" and "*;".
        EXPECT_FALSE(features.SendsFact("UNIX.uid;"));
        EXPECT_FALSE(features.SendsFact(""));
    }
}

// "OPTS MLST" asks for the wanted facts the server lists where one is not sent; its reply says what is.
TEST(ServerFeaturesTest, AsksForTheFactsItWantsAndReadsWhatIsSent) {
    // Of the four facts the test wants, only UNIX.mode lacks its "*", and that alone makes a
    // command necessary. The command still names all four, since the server's reply replaces the
    // whole selection; perm, unique and unix.uid are not wanted and stay out.
    const char* const kLists = "211-x\n MLST type*;perm*;size*;modify*;unique*;UNIX.mode;unix.uid;\n211 x";
    const struct {
        const char* what;
        const char* feat;
        const char* command;  // for type, size, modify, unix.mode
        const char* reply;    // to it
        bool modeSent;        // afterwards
        bool sizeSent;
    } cases[] = {
        {"a fact not sent", kLists, "OPTS MLST type;size;modify;unix.mode;", "200 MLST OPTS type;size;modify;UNIX.mode;",
         true, true},
        {"the reply names what is sent", kLists, "OPTS MLST type;size;modify;unix.mode;", "200 MLST OPTS type;modify;",
         false, false},
        {"a refusal changes nothing", kLists, "OPTS MLST type;size;modify;unix.mode;", "501 Not understood", false,
         true},
        {"a reply that names no fact changes nothing", kLists, "OPTS MLST type;size;modify;unix.mode;", "200 OK", false,
         true},
        {"every fact sent already", "211-x\n MLST type*;size*;modify*;UNIX.mode*;\n211 x", "", "", true, true},
        {"no fact wanted is listed", "211-x\n MLST media-type;\n211 x", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerFeatures features;
        std::string_view feat = c.feat;
        for (size_t start = 0; start < feat.size();) {
            // For the last line find returns npos, which min turns into the text's size; start
            // then moves past the end and the loop stops. The first line "211-x" is characters 0
            // to 4, and the next one starts at 6.
            const size_t end = std::min(feat.find('\n', start), feat.size());
            features.ReadReplyLine(feat.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(features.MlstOptsCommand({"type", "size", "modify", "unix.mode"}), c.command);
        // Where no command was needed the reply is empty, and reading it must leave the facts as
        // FEAT gave them.
        features.ReadMlstOptsReply(c.reply);
        EXPECT_EQ(features.SendsFact("unix.mode"), c.modeSent);
        // Asked with a capital S to check that case does not matter. In the second case size was
        // starred in FEAT, but the reply leaves it out, so it no longer counts as sent.
        EXPECT_EQ(features.SendsFact("Size"), c.sizeSent);
    }
}

TEST(ServerFeaturesTest, BoundsWhatItKeepsOfAHostileReply) {
    ServerFeatures features;
    features.ReadReplyLine("211-Features:");
    // One character over the limit, and below it a name with a control character: both lines are
    // dropped whole and take up none of the kMaxFeatures places.
    features.ReadReplyLine(" " + std::string(ServerFeatures::kMaxKeywordLength + 1, 'X'));
    features.ReadReplyLine(" BAD\x01NAME");
    std::string facts;
    // Builds "f0*;f1*;" and so on, five more than are kept, so the last one kept is numbered
    // kMaxMlstFacts - 1.
    for (size_t k = 0; k < ServerFeatures::kMaxMlstFacts + 5; ++k) facts += "f" + std::to_string(k) + "*;";
    facts += std::string(ServerFeatures::kMaxFactLength + 1, 'y') + "*;";
    features.ReadReplyLine(" MLST " + facts);
    for (size_t k = 0; k < ServerFeatures::kMaxFeatures + 10; ++k) features.ReadReplyLine(" F" + std::to_string(k));
    features.ReadReplyLine(" UTF8");
    features.ReadReplyLine("211 End");

    EXPECT_FALSE(features.Offers(std::string(ServerFeatures::kMaxKeywordLength + 1, 'X')));
    EXPECT_FALSE(features.Offers("BAD\x01NAME"));
    EXPECT_TRUE(features.OffersMLST());
    EXPECT_TRUE(features.SendsFact("f" + std::to_string(ServerFeatures::kMaxMlstFacts - 1)));
    EXPECT_FALSE(features.SendsFact("f" + std::to_string(ServerFeatures::kMaxMlstFacts)));
    EXPECT_FALSE(features.SendsFact(std::string(ServerFeatures::kMaxFactLength + 1, 'y')));
    // MLST is the first feature kept, so the last one kept is F(max - 2).
    EXPECT_TRUE(features.Offers("F" + std::to_string(ServerFeatures::kMaxFeatures - 2)));
    // MLST takes one place and F0 to F(max - 2) take the other max - 1, so this name finds the
    // list full.
    EXPECT_FALSE(features.Offers("F" + std::to_string(ServerFeatures::kMaxFeatures - 1)));
    // UTF8 is well formed but arrives after the list is full, so it is dropped like any other late
    // feature.
    EXPECT_FALSE(features.OffersUTF8());
}

}  // namespace
}  // namespace KavriWirna
