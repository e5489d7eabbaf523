// Channel properties: which host texts are accepted, what each field then holds, and what the table reports.
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "session/ChannelProperties.h"

namespace KavriWirna {
namespace {

// Asked of the transcoder rather than spelled out, so the expectations below follow whatever
// default it reports.
const std::string kDefaultCharset = Kavri::Transcoder::DefaultChannelEncoding();

// The field a property name governs, as text, so that one table can state every expectation.
std::string FieldText(const ChannelProperties& p, const std::string& name) {
    // Switch fields come back as "on" or "off", never as "true" or "0", so an expected field
    // cannot be mistaken for the host text standing beside it in a row.
    auto flag = [](bool on) { return std::string(on ? "on" : "off"); };
    if (name == "CnTOut") return std::to_string(p.connectTimeout);
    if (name == "OpTOut") return std::to_string(p.operationTimeout);
    if (name == "IsPASV") return flag(p.passiveMode);
    if (name == "DirListUTC") return flag(p.dirListUtc);
    if (name == "Port") return p.activePort;
    if (name == "XfrTyp") return std::to_string(p.transferType);
    if (name == "PathnameCharacterSet") return p.pathnameCharset;
    if (name == "FastFileExists") return flag(p.fastFileExists);
    if (name == "RenameStyle") return flag(p.renameStyle1);
    if (name == "FTPS") return std::to_string(static_cast<int>(p.ftps));
    if (name == "TLSVerify") return flag(p.tlsVerify);
    if (name == "TLSCAFile") return p.tlsCaFile;
    if (name == "StallTOut") return std::to_string(p.stallTimeout);
    return "";  // "SrvTimeDiff" and names of the host's own have no field
}

// The list is compared as a whole with what Report gives, so order counts as well as content: a
// new default has to go in at its sorted place. The values are table texts, not parsed ones, which
// is why one switch reads "true" and another "yes".
PropertyList Defaults() {
    return {{"CnTOut", "300"},         {"DirListUTC", "true"},
            {"FastFileExists", "yes"}, {"IsPASV", "true"},
            {"OpTOut", "300"},         {"PathnameCharacterSet", kDefaultCharset},
            {"Port", "-"},             {"RenameStyle", "style1"},
            {"SrvTimeDiff", "nil"},    {"XfrTyp", "I"}};
}

// Looks a name up in a fresh report. nullopt means that the name is not listed, which differs from
// a name listed with an empty text: after CnTOut is given "", this returns "", not nullopt.
std::optional<std::string> TableText(const ChannelProperties& p, const std::string& name) {
    PropertyList reported;
    p.Report(reported);
    for (const auto& entry : reported)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

// One pair handed to Apply and what must be seen afterwards. Rows fill the members by position, so
// reordering them changes what every row means. name and tableName differ only where the name
// carries a NUL.
struct Case {
    std::string name;
    std::string value;
    bool accepted;
    std::string field;      // FieldText afterwards
    std::string tableName;  // the name the table files it under
    std::string tableText;  // what GetProperties reports for it
};

// A plain conversion from a literal would stop at the first NUL and lose what the row is about, so
// the length is passed in. It counts the NUL and the text after it: "IsPASV\0junk" is 6 + 1 + 4 =
// 11.
std::string Nul(const char* text, size_t length) { return std::string(text, length); }

// Field and table text are checked separately because they may disagree. CnTOut "abc" is refused
// and leaves 0 in the field instead of the default 300, yet the table reports "abc". Port "65536"
// is refused too, but there the field keeps "-" while the table shows the refused text.
TEST(ChannelPropertiesTest, EachValueIsAcceptedOrRejectedAndParsedAsItsPropertyReadsIt) {
    const std::string bogusCharset = "NO-SUCH-CHARSET-42";
    // The fallback row for this name means something only if the transcoder really cannot convert
    // it, so the test stops here if it can.
    ASSERT_FALSE(Kavri::Transcoder::IsValidEncoding(bogusCharset));

    // Each row stands alone and is judged against the defaults. A limit too large for an int is
    // accepted and held at INT_MAX, whereas trailing text is dropped from a time limit ("30s"
    // gives 30) but stays in the port field ("21x").
    const Case cases[] = {
        // Time limits read as atoi reads them; a 0 is accepted only when spelled "0", and then kept.
        {"CnTOut", "abc", false, "0", "CnTOut", "abc"},
        {"CnTOut", "", false, "0", "CnTOut", ""},
        {"CnTOut", "-0", false, "0", "CnTOut", "-0"},
        {"CnTOut", "0", true, "0", "CnTOut", "0"},
        {"CnTOut", "-5", true, "-5", "CnTOut", "-5"},
        {"CnTOut", "30s", true, "30", "CnTOut", "30s"},
        {"CnTOut", " +42", true, "42", "CnTOut", " +42"},
        {"CnTOut", "99999999999", true, std::to_string(INT_MAX), "CnTOut", "99999999999"},
        {"OpTOut", "x1", false, "0", "OpTOut", "x1"},
        {"OpTOut", "45", true, "45", "OpTOut", "45"},
        // The stall limit reads as they do, refuses a negative value too, and a refusal leaves the field.
        {"StallTOut", "0", true, "0", "StallTOut", "0"},
        {"StallTOut", "60", true, "60", "StallTOut", "60"},
        {"StallTOut", "abc", false, "0", "StallTOut", "abc"},
        {"StallTOut", "", false, "0", "StallTOut", ""},
        {"StallTOut", "-1", false, "0", "StallTOut", "-1"},
        // The active address: "-" or anything whose leading number is a port; rejected leaves the field.
        {"Port", "0", false, "-", "Port", "0"},
        {"Port", "65536", false, "-", "Port", "65536"},
        {"Port", "4294967297", false, "-", "Port", "4294967297"},  // must not wrap around to port 1
        {"Port", "", false, "-", "Port", ""},
        {"Port", "1", true, "1", "Port", "1"},
        {"Port", "65535", true, "65535", "Port", "65535"},
        {"Port", "21x", true, "21x", "Port", "21x"},
        {"Port", "-", true, "-", "Port", "-"},
        // Booleans: only five spellings mean off.
        {"IsPASV", "false", true, "off", "IsPASV", "false"},
        {"IsPASV", "FALSE", true, "off", "IsPASV", "FALSE"},
        {"IsPASV", "f", true, "off", "IsPASV", "f"},
        {"IsPASV", "F", true, "off", "IsPASV", "F"},
        {"IsPASV", "0", true, "off", "IsPASV", "0"},
        {"IsPASV", "no", true, "on", "IsPASV", "no"},
        {"IsPASV", "False", true, "on", "IsPASV", "False"},
        {"DirListUTC", "", true, "on", "DirListUTC", ""},
        {"DirListUTC", "f", true, "off", "DirListUTC", "f"},
        // Transfer type: exact spellings of ASCII, everything else binary.
        {"XfrTyp", "A", true, "1", "XfrTyp", "A"},
        {"XfrTyp", "ASCII", true, "1", "XfrTyp", "ASCII"},
        {"XfrTyp", "a", true, "0", "XfrTyp", "a"},
        {"XfrTyp", "ascii", true, "0", "XfrTyp", "ascii"},
        // Exact-match switches.
        {"FastFileExists", "YES", true, "off", "FastFileExists", "YES"},
        {"FastFileExists", "yes", true, "on", "FastFileExists", "yes"},
        {"RenameStyle", "Style1", true, "off", "RenameStyle", "Style1"},
        {"RenameStyle", "style1", true, "on", "RenameStyle", "style1"},
        // A character set is used only when it can be converted; an unknown one is reported, not used.
        {"PathnameCharacterSet", "ISO-8859-1", true, "ISO-8859-1", "PathnameCharacterSet", "ISO-8859-1"},
        {"PathnameCharacterSet", bogusCharset, true, kDefaultCharset, "PathnameCharacterSet", bogusCharset},
        {"PathnameCharacterSet", "", true, kDefaultCharset, "PathnameCharacterSet", ""},
        // TLS: exact values only; a CA file must be readable (empty: the system's store).
        {"FTPS", "explicit", true, "1", "FTPS", "explicit"},
        {"FTPS", "try", true, "2", "FTPS", "try"},
        {"FTPS", "off", true, "0", "FTPS", "off"},
        {"FTPS", "Explicit", false, "0", "FTPS", "Explicit"},
        {"FTPS", "", false, "0", "FTPS", ""},
        {"TLSVerify", "false", true, "off", "TLSVerify", "false"},
        {"TLSVerify", "0", false, "on", "TLSVerify", "0"},
        {"TLSVerify", "", false, "on", "TLSVerify", ""},
        {"TLSCAFile", "/no/such/ca.pem", false, "", "TLSCAFile", "/no/such/ca.pem"},
        {"TLSCAFile", "/dev/null", true, "/dev/null", "TLSCAFile", "/dev/null"},
        {"TLSCAFile", "", true, "", "TLSCAFile", ""},
        // Table-only names.
        {"SrvTimeDiff", "host text", true, "", "SrvTimeDiff", "host text"},
        {"Mine", "any\tvalue", true, "", "Mine", "any\tvalue"},
        {"cntout", "abc", true, "", "cntout", "abc"},  // names are case-sensitive
        // Names and values end at their first NUL.
        {"CnTOut", Nul("0\0abc", 5), true, "0", "CnTOut", "0"},
        {"CnTOut", Nul("12\0x", 4), true, "12", "CnTOut", "12"},
        {Nul("IsPASV\0junk", 11), "0", true, "off", "IsPASV", "0"},
    };

    for (const Case& c : cases) {
        // All rows share the same assertions, so the pair is attached to any failure to show which
        // row it came from.
        SCOPED_TRACE("\"" + c.name + "\" = \"" + c.value + "\"");
        // A new object for each row keeps earlier values out, which the refused rows rely on:
        // TLSVerify "0" must still read "on" because that is the default.
        ChannelProperties properties;
        bool accepted = true;
        try {
            // The object is declared outside the try block because its state after a throw is part
            // of what is tested.
            properties.Apply({{c.name, c.value}});
        } catch (const WirnaException& e) {
            accepted = false;
            EXPECT_EQ(e.code, Error::InvalidArgument);
        }
        EXPECT_EQ(accepted, c.accepted);
        // Looked up by tableName, since a name with a NUL and trailing junk would match no branch
        // of FieldText.
        EXPECT_EQ(FieldText(properties, c.tableName), c.field);
        EXPECT_EQ(TableText(properties, c.tableName), c.tableText);
    }
}

TEST(ChannelPropertiesTest, ReportsTheTenDefaultsInOrderAgainAfterAReset) {
    ChannelProperties properties;
    // Starts with an entry that must vanish, which shows that Report replaces the list it is given
    // instead of adding to it.
    PropertyList reported = {{"stale", "entry"}};
    properties.Report(reported);
    EXPECT_EQ(reported, Defaults()) << "a name the host never set is not listed, \"StallTOut\" included";
    // The field has its default even though the table does not list the name.
    EXPECT_EQ(properties.stallTimeout, 0);

    // Moves a value away from its default in six of the listed properties and brings in five names
    // that are not listed by default.
    properties.Apply({{"CnTOut", "5"}, {"IsPASV", "0"}, {"Port", "2121"}, {"XfrTyp", "A"},
                      {"PathnameCharacterSet", "ISO-8859-1"}, {"RenameStyle", "x"}, {"Zeta", "1"},
                      {"FTPS", "explicit"}, {"TLSVerify", "false"}, {"TLSCAFile", "/dev/null"},
                      {"StallTOut", "7"}});
    properties.Report(reported);
    // The five extra entries are Zeta, FTPS, TLSVerify, TLSCAFile and StallTOut. The other six
    // pairs replace texts already there, so 10 + 5 = 15.
    EXPECT_EQ(reported.size(), Defaults().size() + 5);
    // Changes the text of a default entry that has no field of its own, so the reset also has to
    // bring back "nil".
    properties.SetText("SrvTimeDiff", "-1800");
    properties.Reset();

    // The same list still holds the fifteen entries from before, so it must shrink to ten.
    properties.Report(reported);
    EXPECT_EQ(reported, Defaults());
    // A table back at its defaults does not prove that the parsed fields are, since the two can
    // differ, so the fields are checked one by one.
    EXPECT_EQ(properties.connectTimeout, 300);
    EXPECT_TRUE(properties.passiveMode);
    EXPECT_EQ(properties.activePort, "-");
    EXPECT_EQ(properties.transferType, 0);
    EXPECT_EQ(properties.pathnameCharset, kDefaultCharset);
    EXPECT_TRUE(properties.renameStyle1);
    EXPECT_EQ(properties.ftps, ChannelProperties::Ftps::Off);
    EXPECT_TRUE(properties.tlsVerify);
    EXPECT_EQ(properties.tlsCaFile, "");
    EXPECT_EQ(properties.stallTimeout, 0);
}

// Byte order puts capitals before small letters, so "zz" comes after "XfrTyp" and "Q" falls
// between "Port" and "RenameStyle". Port is given twice and must appear once.
TEST(ChannelPropertiesTest, AddedNamesAreListedInByteOrder) {
    ChannelProperties properties;
    properties.Apply({{"zz", "1"}, {"Aa", "2"}, {"Port", "21"}, {"Port", "22"}, {"Q", "3"}});
    PropertyList reported;
    properties.Report(reported);
    std::vector<std::string> names;
    for (const auto& entry : reported) names.push_back(entry.first);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(names, (std::vector<std::string>{"Aa", "CnTOut", "DirListUTC", "FastFileExists", "IsPASV", "OpTOut",
                                               "PathnameCharacterSet", "Port", "Q", "RenameStyle", "SrvTimeDiff",
                                               "XfrTyp", "zz"}));
    // The later of two pairs with the same name wins.
    EXPECT_EQ(TableText(properties, "Port"), "22");
}

// Apply works through the pairs in order and is not undone by a throw. OpTOut is in force, Port
// "70000" is refused for exceeding 65535, and the two pairs after it are never reached.
TEST(ChannelPropertiesTest, ARejectedPairKeepsThePairsBeforeItAndIgnoresThoseAfter) {
    ChannelProperties properties;
    try {
        properties.Apply({{"OpTOut", "10"}, {"Port", "70000"}, {"XfrTyp", "A"}, {"Later", "x"}});
        // Reached only when nothing was thrown; FAIL then leaves the test, so the checks below
        // always follow a refusal.
        FAIL() << "the port was accepted";
    } catch (const WirnaException& e) {
        EXPECT_EQ(e.code, Error::InvalidArgument);
    }
    EXPECT_EQ(properties.operationTimeout, 10);
    EXPECT_EQ(TableText(properties, "OpTOut"), "10");
    EXPECT_EQ(properties.activePort, "-");
    // The refused text is in the table although the field above still holds "-".
    EXPECT_EQ(TableText(properties, "Port"), "70000");
    EXPECT_EQ(properties.transferType, 0);
    // XfrTyp keeps its default text, and the unknown name after it was not added.
    EXPECT_EQ(TableText(properties, "XfrTyp"), "I");
    EXPECT_EQ(TableText(properties, "Later"), std::nullopt);
}

}  // namespace
}  // namespace KavriWirna
