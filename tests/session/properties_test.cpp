// Channel properties: which host texts are accepted, what each field then holds, what the table reports,
// what a reset keeps, and that the README and NetChannel.h show every property with its default.
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "session/ChannelProperties.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using Row = ChannelProperties::Row;

// Asked of the transcoder rather than spelled out, so the expectations follow whatever default it
// reports.
const std::string kDefaultCharset = Kavri::Transcoder::DefaultChannelEncoding();
const std::string kBogusCharset = "NO-SUCH-CHARSET-42";

// The text the table lists under a name, or nullopt when the name is not listed. The two must stay
// apart: an entry with an empty text is listed, as PutModTime is after an upload time has been
// taken.
std::optional<std::string> TableText(const ChannelProperties& p, const std::string& name) {
    PropertyList reported;
    p.Report(reported);
    for (const auto& entry : reported)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

// Names are compared exactly. A name without a row throws, so a misspelled one fails the test
// instead of being compared with some other row.
const Row& RowOf(const std::string& name) {
    for (const Row& row : ChannelProperties::Rows())
        if (name == row.name) return row;
    throw std::logic_error("no row " + name);
}

std::string Flag(bool on) { return on ? "on" : "off"; }

// The cases of one property: a value, whether it is accepted, and its field afterwards as text.
struct Case {
    // Passed to Apply on a newly made ChannelProperties, so no case depends on the one before it.
    std::string value;
    bool accepted;
    // For a refused value this is what the field holds after the refusal, such as "-" for port
    // 65536. It is not looked at when the property has no field reader.
    std::string field;
};
struct Property {
    std::string name;
    std::function<std::string(const ChannelProperties&)> field;  // null: the property has the table alone
    // Used by the reset test, which could not tell a restored default from an untouched field if
    // the two were equal. A property without a field reader needs only an accepted text here.
    std::string changed;  // an accepted value whose field differs from the default's
    std::vector<Case> cases;
};

// Built on the first call and kept for the whole run, so references to its entries stay valid. One
// entry per property; a new row in ChannelProperties needs an entry here too, or
// EveryPropertyHasItsCasesHere fails.
const std::vector<Property>& Properties() {
    static const std::vector<Property> properties = {
        // Time limits read as atoi reads them; a 0 is accepted only when spelled "0", and then kept.
        {"CnTOut",
         [](const ChannelProperties& p) { return std::to_string(p.connectTimeout); },
         "5",
         {{"abc", false, "0"},
          {"", false, "0"},
          {"-0", false, "0"},
          {"0", true, "0"},
          {"-5", true, "-5"},
          {"30s", true, "30"},
          {" +42", true, "42"},
          {"99999999999", true, std::to_string(INT_MAX)}}},
        {"OpTOut",
         [](const ChannelProperties& p) { return std::to_string(p.operationTimeout); },
         "45",
         {{"x1", false, "0"}, {"45", true, "45"}}},
        // The stall limit reads as they do, refuses a negative value too, and a refusal leaves the field.
        {"StallTOut",
         [](const ChannelProperties& p) { return std::to_string(p.stallTimeout); },
         "60",
         {{"0", true, "0"}, {"60", true, "60"}, {"abc", false, "0"}, {"", false, "0"}, {"-1", false, "0"}}},
        // The active address: "-" or anything whose leading number is a port; rejected leaves the field.
        {"Port",
         [](const ChannelProperties& p) { return p.activePort; },
         "2121",
         {{"0", false, "-"},
          {"65536", false, "-"},
          {"4294967297", false, "-"},  // must not wrap around to port 1
          {"", false, "-"},
          {"1", true, "1"},
          {"65535", true, "65535"},
          {"21x", true, "21x"},
          {"-", true, "-"}}},
        // Booleans: only five spellings mean off.
        {"IsPASV",
         [](const ChannelProperties& p) { return Flag(p.passiveMode); },
         "0",
         {{"false", true, "off"},
          {"FALSE", true, "off"},
          {"f", true, "off"},
          {"F", true, "off"},
          {"0", true, "off"},
          {"no", true, "on"},
          {"False", true, "on"}}},
        {"DirListUTC",
         [](const ChannelProperties& p) { return Flag(p.dirListUtc); },
         "f",
         {{"", true, "on"}, {"f", true, "off"}}},
        // Transfer type: exact spellings of ASCII, everything else binary.
        {"XfrTyp",
         [](const ChannelProperties& p) { return std::to_string(p.transferType); },
         "A",
         {{"A", true, "1"}, {"ASCII", true, "1"}, {"a", true, "0"}, {"ascii", true, "0"}}},
        // Exact-match switches.
        {"FastFileExists",
         [](const ChannelProperties& p) { return Flag(p.fastFileExists); },
         "no",
         {{"YES", true, "off"}, {"yes", true, "on"}}},
        {"RenameStyle",
         [](const ChannelProperties& p) { return Flag(p.renameStyle1); },
         "x",
         {{"Style1", true, "off"}, {"style1", true, "on"}}},
        // A character set is used only when it can be converted; an unknown one is reported, not used.
        {"PathnameCharacterSet",
         [](const ChannelProperties& p) { return p.pathnameCharset; },
         "ISO-8859-1",
         {{"ISO-8859-1", true, "ISO-8859-1"}, {kBogusCharset, true, kDefaultCharset}, {"", true, kDefaultCharset}}},
        // TLS: exact values only; a CA file must be readable (empty: the system's store).
        {"FTPS",
         [](const ChannelProperties& p) { return std::to_string(static_cast<int>(p.ftps)); },
         "explicit",
         {{"explicit", true, "1"},
          {"try", true, "2"},
          {"off", true, "0"},
          {"Explicit", false, "0"},
          {"EXPLICIT", false, "0"},
          {"yes", false, "0"},
          {"required", false, "0"},
          {"", false, "0"}}},
        {"TLSVerify",
         [](const ChannelProperties& p) { return Flag(p.tlsVerify); },
         "false",
         {{"false", true, "off"}, {"true", true, "on"}, {"0", false, "on"}, {"", false, "on"}}},
        {"TLSCAFile",
         [](const ChannelProperties& p) { return p.tlsCaFile; },
         "/dev/null",
         {{"/no/such/ca.pem", false, ""}, {"/dev/null", true, "/dev/null"}, {"", true, ""}}},
        {"MLSD",
         [](const ChannelProperties& p) { return Flag(p.machineListings); },
         "off",
         {{"off", true, "off"}, {"auto", true, "on"}, {"Off", false, "on"}, {"", false, "on"}}},
        {"Resume",
         [](const ChannelProperties& p) { return Flag(p.resume); },
         "on",
         {{"on", true, "on"}, {"off", true, "off"}, {"On", false, "off"}, {"true", false, "off"}, {"", false, "off"}}},
        // A UTC time to the second, 14 digits naming a real second, or empty; a refusal clears the field.
        {"PutModTime",
         [](const ChannelProperties& p) { return p.putModTime; },
         "20240229235959",
         {{"20240229235959", true, "20240229235959"},
          {"", true, ""},
          {"19700101000000", true, "19700101000000"},
          {"20230229120000", false, ""},  // no 29 February in 2023
          {"20241301000000", false, ""},
          {"20240101240000", false, ""},
          {"20240101236000", false, ""},
          {"20240101235960", false, ""},  // MFMT takes no leap second
          {"19691231235959", false, ""},
          {"2024010112000", false, ""},
          {"202401011200000", false, ""},
          {"20240101 12000", false, ""},
          {"+2024010112000", false, ""},
          {"20240101120000\r\nDELE x", false, ""}}},
        // Reported only; any text is accepted and changes nothing.
        {"SrvTimeDiff", nullptr, "host text", {{"host text", true, ""}}},
        {"PutModTimeResult", nullptr, "host text", {{"set", true, ""}}},
    };
    return properties;
}

// Comparing the sets catches both directions: a row that has no cases here, and cases whose row is
// gone or renamed.
TEST(ChannelPropertiesTest, EveryPropertyHasItsCasesHere) {
    std::set<std::string> rows, tested;
    for (const Row& row : ChannelProperties::Rows()) rows.insert(row.name);
    for (const Property& property : Properties()) tested.insert(property.name);
    EXPECT_EQ(tested, rows);
}

// Checks three results for each case: the error code, the parsed field and the text listed in the
// table. They can differ: Port "65536" is refused and leaves the field at "-", yet the table lists
// "65536".
TEST(ChannelPropertiesTest, EachValueIsAcceptedOrRejectedAndParsedAsItsPropertyReadsIt) {
    // The PathnameCharacterSet cases expect this name to fall back to the default. If the
    // transcoder knew it, those expectations would mean nothing, so the test stops here.
    ASSERT_FALSE(Kavri::Transcoder::IsValidEncoding(kBogusCharset));
    for (const Property& property : Properties()) {
        const Row& row = RowOf(property.name);
        for (const Case& c : property.cases) {
            SCOPED_TRACE("\"" + property.name + "\" = \"" + c.value + "\"");
            ChannelProperties properties;
            const int code = test::ErrorOf([&] { properties.Apply({{property.name, c.value}}); });
            // ErrorOf gives -1 when nothing was thrown, so an accepted value must come back as -1.
            EXPECT_EQ(code, c.accepted ? -1 : Error::InvalidArgument);
            if (property.field) {
                EXPECT_EQ(property.field(properties), c.field);
            }
            // A rejected security setting is never listed; any other rejected text is.
            const bool listed = c.accepted || row.refusal == ChannelProperties::Refusal::KeepsText;
            // The text is listed as the host gave it, not as it was parsed: CnTOut "30s" has the
            // field 30 but is listed as "30s". A refused FTPS "yes" gives nullopt, because FTPS is
            // not listed before it has been set.
            EXPECT_EQ(TableText(properties, property.name), listed ? std::optional(c.value) : std::nullopt);
        }
    }
}

// Embedded NULs need the explicit lengths: "0\0abc" is 5 characters and "IsPASV\0junk" is 11,
// while a plain literal would already stop at the NUL when the string is built. What follows the
// NUL must not reach the table, and it must not make "0" an invalid time limit either.
TEST(ChannelPropertiesTest, NamesWithoutARowLiveInTheTableAloneAndNamesAndValuesEndAtANul) {
    const struct {
        std::string name, value, listedName, listedText;
    } cases[] = {
        {"Mine", "any\tvalue", "Mine", "any\tvalue"},
        {"cntout", "abc", "cntout", "abc"},  // names are case-sensitive: no row, no rejection
        {"CnTOut", std::string("0\0abc", 5), "CnTOut", "0"},
        {std::string("IsPASV\0junk", 11), "0", "IsPASV", "0"},
    };
    for (const auto& c : cases) {
        ChannelProperties properties;
        properties.Apply({{c.name, c.value}});
        EXPECT_EQ(TableText(properties, c.listedName), c.listedText) << c.listedName;
    }
    // The table alone cannot show that the shortened name found its row, since a name without a
    // row would be listed just the same. The passiveMode field turning false does show it.
    ChannelProperties properties;
    properties.Apply({{std::string("IsPASV\0junk", 11), "0"}});
    EXPECT_FALSE(properties.passiveMode);
}

TEST(ChannelPropertiesTest, ANewTableListsTheDefaultsOfThePropertiesListedBeforeBeingSet) {
    ChannelProperties properties;
    // Starts with an entry of its own to check that Report replaces the list it is given instead
    // of adding to it.
    PropertyList reported = {{"stale", "entry"}};
    properties.Report(reported);
    PropertyList expected;
    for (const Row& row : ChannelProperties::Rows())
        if (row.listedBeforeSet) expected.emplace_back(row.name, row.defaultText);
    // Report lists names in ascending order, whatever the order of the rows, so the expected pairs
    // are sorted before the comparison.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(TableText(properties, "PathnameCharacterSet"), kDefaultCharset);
}

// Each property is changed on its own object and then reset. What must remain depends on the row's
// lifetime: UntilChanged keeps both field and text, any other lifetime returns both to those of a
// new object.
TEST(ChannelPropertiesTest, TheResetOfACloseRestoresEachDefaultAndKeepsWhatLastsUntilChanged) {
    for (const Property& property : Properties()) {
        SCOPED_TRACE(property.name);
        const Row& row = RowOf(property.name);
        const ChannelProperties fresh;
        ChannelProperties properties;
        // "Zeta" has no row, so it stands for a name the host made up; the reset has to drop it
        // whichever property is under test.
        properties.Apply({{property.name, property.changed}, {"Zeta", "1"}});
        const std::string changed = property.field ? property.field(properties) : "";
        if (property.field) {
            // Guards the checks below: if the value left the field at its default, a Reset that
            // did nothing would pass them.
            EXPECT_NE(changed, property.field(fresh)) << "the value changes the field";
        }

        properties.Reset();
        EXPECT_EQ(TableText(properties, "Zeta"), std::nullopt) << "names the host added are dropped";
        if (row.lifetime == ChannelProperties::Lifetime::UntilChanged) {
            if (property.field) {
                EXPECT_EQ(property.field(properties), changed);
            }
            EXPECT_EQ(TableText(properties, property.name), property.changed);
        } else {
            if (property.field) {
                EXPECT_EQ(property.field(properties), property.field(fresh));
            }
            // Compared with a new object rather than with the row's default text, because a
            // property that is not listed before being set must disappear from the table again,
            // giving nullopt on both sides.
            EXPECT_EQ(TableText(properties, property.name), TableText(fresh, property.name));
        }
    }
}

// The time serves one upload: taking it clears field and table, a rejected value leaves no earlier time.
TEST(ChannelPropertiesTest, AnUploadTimeIsTakenOnceAndARejectedOneLeavesNone) {
    ChannelProperties properties;
    properties.Apply({{"PutModTime", "20240101120000"}});
    // Puts a result in place first, so that the check further down shows that taking the time
    // empties PutModTimeResult as well.
    properties.SetText(ChannelProperties::kPutModTimeResult, "set");
    EXPECT_EQ(properties.TakePutModTime(), "20240101120000");
    // The entry stays listed with an empty text, which differs from not being listed.
    EXPECT_EQ(TableText(properties, "PutModTime"), "");
    EXPECT_EQ(TableText(properties, "PutModTimeResult"), "");
    EXPECT_EQ(properties.TakePutModTime(), "");

    // A valid time is set first so that the refusal has something to clear. "2024" has 4 digits
    // instead of 14; were the earlier time kept, the next upload would be stamped with a time the
    // host had tried to replace.
    properties.Apply({{"PutModTime", "20240101120000"}});
    EXPECT_EQ(test::ErrorOf([&] { properties.Apply({{"PutModTime", "2024"}}); }), Error::InvalidArgument);
    EXPECT_EQ(properties.TakePutModTime(), "");
}

// Byte order puts capitals before small letters, so "Aa" comes first and "zz" last, with the
// properties that have rows in between. Port is given twice in one call: the later 22 replaces 21
// and the name is still listed once.
TEST(ChannelPropertiesTest, AddedNamesAreListedInByteOrder) {
    ChannelProperties properties;
    properties.Apply({{"zz", "1"}, {"Aa", "2"}, {"Port", "21"}, {"Port", "22"}, {"Q", "3"}});
    PropertyList reported;
    properties.Report(reported);
    std::vector<std::string> names;
    for (const auto& entry : reported) names.push_back(entry.first);
    EXPECT_EQ(names.front(), "Aa");
    EXPECT_EQ(names.back(), "zz");
    // Looks for two neighbours where the left one is greater than or equal to the right one, so a
    // repeated name is caught as well as a wrong order.
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), std::greater_equal<std::string>()) == names.end())
        << "strictly ascending";
    EXPECT_NE(std::find(names.begin(), names.end(), "Q"), names.end());
    EXPECT_EQ(TableText(properties, "Port"), "22");
}

// Apply works through the pairs in order and throws at the first refused one. OpTOut is already
// set by then, Port 70000 is above 65535 and throws, and XfrTyp and Later are never reached.
TEST(ChannelPropertiesTest, ARejectedPairKeepsThePairsBeforeItAndIgnoresThoseAfter) {
    ChannelProperties properties;
    try {
        properties.Apply({{"OpTOut", "10"}, {"Port", "70000"}, {"XfrTyp", "A"}, {"Later", "x"}});
        FAIL() << "the port was accepted";
    } catch (const WirnaException& e) {
        EXPECT_EQ(e.code, Error::InvalidArgument);
    }
    EXPECT_EQ(properties.operationTimeout, 10);
    EXPECT_EQ(TableText(properties, "OpTOut"), "10");
    EXPECT_EQ(properties.activePort, "-");
    // The refused text is listed although the field above still holds "-": the table shows what
    // the host wrote, the field what is in force.
    EXPECT_EQ(TableText(properties, "Port"), "70000");
    EXPECT_EQ(properties.transferType, 0);
    // XfrTyp still shows its default "I" because its pair came after the refused one.
    EXPECT_EQ(TableText(properties, "XfrTyp"), "I");
    EXPECT_EQ(TableText(properties, "Later"), std::nullopt);
}

// A refused security setting keeps the last accepted one listed and in force, and blocks the connect
// until an accepted value is set, a close's reset included; other refusals never block.
TEST(ChannelPropertiesTest, ARefusedSecuritySettingBlocksTheConnectUntilAnAcceptedOne) {
    // Each refused value is a near miss of the kind a host might write: a different case, "no" in
    // place of "false", and a path that cannot be read.
    const struct {
        const char* name;
        const char* accepted;
        const char* refused;
    } cases[] = {{"FTPS", "explicit", "EXPLICIT"}, {"TLSVerify", "false", "no"}, {"TLSCAFile", "/dev/null", "/no/ca"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has to be one with an entry in Properties(), because the iterator is used
        // without comparing it to the end. The reference stays valid since that vector lives for
        // the whole run.
        const std::function<std::string(const ChannelProperties&)>& field =
            std::find_if(Properties().begin(), Properties().end(), [&](const Property& p) { return p.name == c.name; })
                ->field;
        ChannelProperties properties;
        // First refusal, with nothing accepted before it: there is no earlier value to list, so
        // the name stays out of the table, and connecting is blocked.
        EXPECT_EQ(test::ErrorOf([&] { properties.Apply({{c.name, c.refused}}); }), Error::InvalidArgument);
        EXPECT_EQ(TableText(properties, c.name), std::nullopt);
        EXPECT_EQ(test::ErrorOf([&] { properties.CheckConnectable(); }), Error::InvalidArgument);

        properties.Apply({{c.name, c.accepted}});
        EXPECT_EQ(test::ErrorOf([&] { properties.CheckConnectable(); }), -1);
        // Remembered to show that the second refusal leaves the field as the accepted value set
        // it, for example ftps 1 after "explicit".
        const std::string inForce = field(properties);

        EXPECT_EQ(test::ErrorOf([&] { properties.Apply({{c.name, c.refused}}); }), Error::InvalidArgument);
        EXPECT_EQ(TableText(properties, c.name), c.accepted);
        EXPECT_EQ(field(properties), inForce);
        // Reset must not lift the block. Otherwise a close and a new connect would go ahead with a
        // security setting other than the one the host last asked for.
        properties.Reset();
        EXPECT_EQ(test::ErrorOf([&] { properties.CheckConnectable(); }), Error::InvalidArgument);
        properties.Apply({{c.name, c.accepted}});
        EXPECT_EQ(test::ErrorOf([&] { properties.CheckConnectable(); }), -1);
    }

    // All four refusals gather on one object, so a single connect check at the end covers them
    // together. Their refused texts are listed, unlike those of the security settings.
    ChannelProperties properties;
    for (const char* name : {"CnTOut", "Port", "StallTOut", "MLSD"}) {
        EXPECT_EQ(test::ErrorOf([&] { properties.Apply({{name, "bogus"}}); }), Error::InvalidArgument) << name;
        EXPECT_EQ(TableText(properties, name), "bogus");
    }
    EXPECT_EQ(test::ErrorOf([&] { properties.CheckConnectable(); }), -1);
}

// Reads below WIRNAFTP_SOURCE_DIR, which the build has to define as a string. A file that cannot
// be opened gives an empty text rather than an error, so callers must check for that.
std::string FileText(const std::string& relativePath) {
    std::ifstream file(std::string(WIRNAFTP_SOURCE_DIR) + "/" + relativePath);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The README's property table and NetChannel.h's list show every property with its default.
TEST(ChannelPropertiesTest, TheDocumentsShowEveryPropertyWithItsDefault) {
    const std::string readme = FileText("README.md");
    const std::string header = FileText("include/WirnaFTP/NetChannel.h");
    // Without these two checks a missing document would show up as one failure per property
    // instead of as its real cause.
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(header.empty());
    for (const Row& row : ChannelProperties::Rows()) {
        SCOPED_TRACE(row.name);
        // An empty default is written as the plain word empty, any other in backticks. XfrTyp
        // therefore needs a README row starting "| `XfrTyp` | `I` |", spaces included.
        const std::string shown = *row.defaultText ? std::string("`") + row.defaultText + "`" : "empty";
        EXPECT_NE(readme.find(std::string("| `") + row.name + "` | " + shown + " |"), std::string::npos);
        // The closing quote is part of the search, so "PutModTime" does not stop at the entry for
        // "PutModTimeResult".
        const size_t entry = header.find(std::string("//   \"") + row.name + "\"");
        ASSERT_NE(entry, std::string::npos);
        // Takes the first "Default: " after the entry's name, so an entry has to state its own
        // default before the next entry begins.
        const size_t shownDefault = header.find("Default: ", entry);
        ASSERT_NE(shownDefault, std::string::npos);
        // The 11 is the 9 characters of "Default: " plus two quotes; for the default I, the 12
        // characters Default: "I" are compared. Including the closing quote rejects a longer
        // default that merely begins with the right text.
        EXPECT_EQ(header.compare(shownDefault, 11 + std::strlen(row.defaultText),
                                 std::string("Default: \"") + row.defaultText + "\""),
                  0);
    }
}

}  // namespace
}  // namespace KavriWirna
