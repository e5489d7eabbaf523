// Tests of Kavri::URI: reading and printing locations, the libcurl URL, and path arithmetic.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "WirnaFTP/Brellix/URI.h"
#include "WirnaFTP/DirEntry.h"

namespace {

using Kavri::URI;

struct Parts {
    std::string scheme, username, password, authority, port, path, query, fragment;
    bool operator==(const Parts& o) const {
        return scheme == o.scheme && username == o.username && password == o.password && authority == o.authority &&
               port == o.port && path == o.path && query == o.query && fragment == o.fragment;
    }
};

std::ostream& operator<<(std::ostream& out, const Parts& p) {
    return out << "{scheme '" << p.scheme << "' user '" << p.username << "' password '" << p.password << "' host '"
               << p.authority << "' port '" << p.port << "' path '" << p.path << "' query '" << p.query
               << "' fragment '" << p.fragment << "'}";
}

Parts PartsOf(const URI& u) {
    return {u.GetScheme(), u.GetUsername(), u.GetPassword(), u.GetAuthority(), u.GetServerPort(),
            u.GetPath(),   u.GetQuery(),    u.GetFragment()};
}

struct ParseCase {
    std::string text;
    Parts parts;
    bool absolute, relative, directory;
};

const ParseCase kParseCases[] = {
    {"ftp://user:p%40ss@127.0.0.1:2121/pub/dir%20x/?q#f",
     {"ftp", "user", "p@ss", "127.0.0.1", "2121", "/pub/dir x/", "q", "f"}, true, false, true},
    {"ftp://[::1]:21/x", {"ftp", "", "", "[::1]", "21", "/x", "", ""}, true, false, false},
    {"ftp://[::1]/", {"ftp", "", "", "[::1]", "", "/", "", ""}, true, false, true},
    {"ftp://host", {"ftp", "", "", "host", "", "", "", ""}, true, false, false},
    {"ftp://u@[fe80::1]:2121/", {"ftp", "u", "", "[fe80::1]", "2121", "/", "", ""}, true, false, true},
    {"ftp://anonymous@host/pub/", {"ftp", "anonymous", "", "host", "", "/pub/", "", ""}, true, false, true},
    {"ftp://u:a%3Ab%2Fc%3Fd%23e%25f%40@h/", {"ftp", "u", "a:b/c?d#e%f@", "h", "", "/", "", ""}, true, false, true},
    {"ftp://u:@h//home/u/", {"ftp", "u", "", "h", "", "//home/u/", "", ""}, true, false, true},
    {"/pub/f", {"", "", "", "", "", "/pub/f", "", ""}, false, true, false},
    {"f", {"", "", "", "", "", "f", "", ""}, false, true, false},
    {"100%.txt", {"", "", "", "", "", "100%.txt", "", ""}, false, true, false},
    {"//host/x", {"", "", "", "host", "", "/x", "", ""}, false, false, false},
    {"", {}, false, true, false},
};

TEST(URITest, ParsesEveryPartAndClassifiesTheLocation) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        URI parsed(c.text);
        URI assigned;
        assigned = URI::StringProxy(c.text);
        EXPECT_EQ(PartsOf(parsed), c.parts);
        EXPECT_EQ(PartsOf(assigned), c.parts);
        EXPECT_EQ(parsed.IsAbsolute(), c.absolute);
        EXPECT_EQ(parsed.IsRelative(), c.relative);
        EXPECT_EQ(parsed.IsDirectory(), c.directory);
    }
}

TEST(URITest, EscapedTextReadsBackAsTheSameParts) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        URI original(c.text);
        EXPECT_EQ(PartsOf(URI(original.ToString(true))), c.parts);
    }
    URI awkward("ftp://h/");
    awkward.SetUsername("me@home:x");
    awkward.SetPath("/a b/100%/#?/");
    awkward.SetQuery("k=v&w", false);
    EXPECT_EQ(PartsOf(URI(awkward.ToString(true))), PartsOf(awkward));
}

TEST(URITest, PrintsPartsAsHeldOrEscaped) {
    struct Case {
        std::string text, plain, escaped;
    } cases[] = {
        {"ftp://user:p%40ss@127.0.0.1:2121/pub/dir%20x/?q#f", "ftp://user:p@ss@127.0.0.1:2121/pub/dir x/?q#f",
         "ftp://user:p%40ss@127.0.0.1:2121/pub/dir%20x/?q#f"},
        {"ftp://[::1]:21/x", "ftp://[::1]:21/x", "ftp://[::1]:21/x"},
        {"ftp://anonymous@host", "ftp://anonymous@host", "ftp://anonymous@host"},
        {"/pub/a%20b", "/pub/a b", "/pub/a%20b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        URI u(c.text);
        EXPECT_EQ(std::string(u.ToString(false)), c.plain);
        EXPECT_EQ(std::string(u.ToString(true)), c.escaped);
    }
    URI relativePathOnHost;
    relativePathOnHost.SetParts("ftp", "h", "", "pub", "", "");
    EXPECT_EQ(std::string(relativePathOnHost.ToString(false)), "ftp://h/pub");
}

struct CurlUrl {
    explicit CurlUrl(const std::string& text) : handle(curl_url()) {
        parsed = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }
    // The part as libcurl sees it once it has resolved the escapes.
    std::string Decoded(CURLUPart part) const {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, CURLU_URLDECODE) != CURLUE_OK) return "<none>";
        std::string text(value);
        curl_free(value);
        return text;
    }
    struct Cleanup {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, Cleanup> handle;
    bool parsed = false;
};

TEST(URITest, EncodedStringCarriesThePathBytesOfTheCharsetToLibcurl) {
    struct Case {
        std::string path, charset, encoded, bytes;
    } cases[] = {
        {"/pub/dir x/", "UTF-8", "ftp://u:p%3A%2F%3F%23%25%40@127.0.0.1:2121/pub/dir%20x/", "/pub/dir x/"},
        {"//home/Grüße/a-b_c.~d", "ISO-8859-1", "ftp://u:p%3A%2F%3F%23%25%40@127.0.0.1:2121//home/Gr%FC%DFe/a-b_c.~d",
         "//home/Gr\xfc\xdf" "e/a-b_c.~d"},
        {"/日本/", "SHIFT_JIS", "ftp://u:p%3A%2F%3F%23%25%40@127.0.0.1:2121/%93%FA%96%7B/", "/\x93\xfa\x96\x7b/"},
        // "/" separates segments in any character set: in IBM037 the character would be 0x61, an "a".
        {"//pub/a/", "IBM037", "ftp://u:p%3A%2F%3F%23%25%40@127.0.0.1:2121//%97%A4%82/%81/", "//\x97\xa4\x82/\x81/"},
        {"/ä?#%;", "UTF-8", "ftp://u:p%3A%2F%3F%23%25%40@127.0.0.1:2121/%C3%A4%3F%23%25%3B", "/ä?#%;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " in " + c.charset);
        URI u("ftp://127.0.0.1:2121/?q#f");
        u.SetUsername("u");
        u.SetPassword("p:/?#%@");
        u.SetPath(c.path);
        const std::string encoded = u.ToEncodedString(c.charset);
        EXPECT_EQ(encoded, c.encoded);
        CurlUrl seen(encoded);
        ASSERT_TRUE(seen.parsed);
        EXPECT_EQ(seen.Decoded(CURLUPART_PATH), c.bytes);
        EXPECT_EQ(seen.Decoded(CURLUPART_USER), "u");
        EXPECT_EQ(seen.Decoded(CURLUPART_PASSWORD), "p:/?#%@");
        EXPECT_EQ(seen.Decoded(CURLUPART_HOST), "127.0.0.1");
        EXPECT_EQ(seen.Decoded(CURLUPART_PORT), "2121");
    }
}

TEST(URITest, EncodedStringRefusesAPathTheCharsetCannotHold) {
    URI u("ftp://127.0.0.1/");
    u.SetPath("/€");
    EXPECT_THROW(u.ToEncodedString("ISO-8859-1"), Kavri::TranscodeError);
}

TEST(URITest, ChDirResolvesAgainstTheCurrentDirectory) {
    struct Case {
        std::string base, path;
        bool clampAtRoot, applied;
        std::string result;
    } cases[] = {
        {"/home/u/", "dir/f", true, true, "/home/u/dir/f"},
        {"/home/u/", "/pub/f", true, true, "/pub/f"},
        {"/home/u/a.txt", "b.txt", true, true, "/home/u/b.txt"},
        {"/pub/file.txt", ".", false, true, "/pub/"},
        {"/pub/docs/", "..", false, true, "/pub/"},
        {"/a/b/", "./c/../d/", true, true, "/a/b/d/"},
        {"/a/b/", "c/.", true, true, "/a/b/c/"},
        {"/home/", "/srv/data/", true, true, "/srv/data/"},
        {"/home/", "b?c#d", true, true, "/home/b?c#d"},
        {"/pub/docs/", "../../../x", true, true, "/x"},
        {"/", "..", true, true, "/"},
        {"/pub/docs/", "../../..", false, false, "/pub/docs/"},
        {"/pub/docs/", "../..", false, true, "/"},
        {"/", "..", false, false, "/"},
        {"/a/b/", "", true, false, "/a/b/"},
        {"ftp://h", "x", true, true, "/x"},
        {"", "x", true, true, "x"},
        {"", "/x", true, true, "/x"},
        {"docs/", "..", false, true, ""},
        {"file.txt", ".", false, true, ""},
        {"docs/", "../..", false, false, "docs/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.base + "' + '" + c.path + "'");
        URI u(c.base);
        EXPECT_EQ(u.ChDir(c.path, c.clampAtRoot), c.applied);
        EXPECT_EQ(std::string(u.GetPath()), c.result);
    }
}

TEST(URITest, NamesTheLastPathComponent) {
    struct Case {
        std::string path, filename, stem, last, parent;
    } cases[] = {
        {"/pub/a.txt", "a.txt", "a", "a.txt", "/pub/"},
        {"/pub/a.tar.gz", "a.tar.gz", "a.tar", "a.tar.gz", "/pub/"},
        {"/pub/.profile", ".profile", ".profile", ".profile", "/pub/"},
        {"/pub/docs/", "", "", "docs", "/pub/"},
        {"/b", "b", "b", "b", "/"},
        {"b", "b", "b", "b", ""},
        {"b/", "", "", "b", ""},
        {"/", "", "", "", "/"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        URI u;
        u.SetPath(c.path);
        EXPECT_EQ(std::string(u.GetFilename(false)), c.filename);
        EXPECT_EQ(std::string(u.GetFilename(true)), c.stem);
        EXPECT_EQ(std::string(u.GetLastPathComponent()), c.last);
        EXPECT_EQ(std::string(u.RemoveLastPathComponent()), c.last);
        EXPECT_EQ(std::string(u.GetPath()), c.parent);
    }
}

TEST(URITest, MakeRelativeURINamesTheTargetFromTheBaseDirectory) {
    struct Case {
        std::string target, base;
        bool allowParentSteps;
        std::string result;
    } cases[] = {
        {"/a/c/y.txt", "/a/b/", true, "../c/y.txt"},
        {"/a/c/y.txt", "/a/c/", true, "y.txt"},
        {"/a/c/y.txt", "/a/c/x.txt", true, "y.txt"},
        {"/a/c/d/y.txt", "/a/c/", true, "d/y.txt"},
        {"/y.txt", "/a/b/", true, "../../y.txt"},
        {"/a", "/a/b/", true, "../../a"},
        {"/a/", "/a/b/", true, "../"},
        {"/a/b/", "/a/b/", true, "./"},
        {"/a/c/y.txt", "/a/b/", false, "/a/c/y.txt"},
        {"/a/b/c/y.txt", "/a/b/", false, "c/y.txt"},
        {"y.txt", "/a/", true, "y.txt"},
        {"/y.txt", "a/", true, "/y.txt"},
        {"/a/c/y.txt", "ftp://h", true, "a/c/y.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.target + "' from '" + c.base + "'");
        URI u("ftp://u:p@h:21/");
        u.SetPath(c.target);
        u.MakeRelativeURI(URI(c.base), c.allowParentSteps);
        EXPECT_EQ(std::string(u.GetPath()), c.result);
        EXPECT_EQ(std::string(u.ToString(false)), c.result);
    }
}

TEST(URITest, SetQueryDecodesOnlyWhenToldItIsEncoded) {
    URI u("ftp://h/?old");
    u.SetQuery("a%20b", true);
    EXPECT_EQ(std::string(u.GetQuery()), "a b");
    u.SetQuery("a%20b", false);
    EXPECT_EQ(std::string(u.GetQuery()), "a%20b");
    u.SetQuery("", true);
    u.SetFragment("");
    EXPECT_EQ(std::string(u.ToString(false)), "ftp://h/");
}

// The parts share one buffer: setting, growing and clearing one part in any order leaves the others as
// they were, and copies and moves carry all of them (a moved-from location is empty and usable).
TEST(URITest, EachPartIsSetOnItsOwnInAnyOrder) {
    using Setter = void (*)(URI&, const std::string&);
    const Setter setters[] = {
        [](URI& u, const std::string& v) { u.SetScheme(v); },    [](URI& u, const std::string& v) { u.SetUsername(v); },
        [](URI& u, const std::string& v) { u.SetPassword(v); },  [](URI& u, const std::string& v) { u.SetAuthority(v); },
        [](URI& u, const std::string& v) { u.SetServerPort(v); }, [](URI& u, const std::string& v) { u.SetPath(v); },
        [](URI& u, const std::string& v) { u.SetQuery(v, false); }, [](URI& u, const std::string& v) { u.SetFragment(v); },
    };
    const auto field = [](Parts& p, size_t i) -> std::string& {
        std::string* fields[] = {&p.scheme, &p.username, &p.password, &p.authority,
                                 &p.port,   &p.path,     &p.query,    &p.fragment};
        return *fields[i];
    };
    for (const size_t stride : {1u, 3u, 5u, 7u}) {  // each visits all eight parts in another order
        SCOPED_TRACE("stride " + std::to_string(stride));
        URI u;
        Parts expected;
        for (size_t step = 0; step < 24; ++step) {
            const size_t part = step * stride % 8;
            const std::string value = step % 5 == 4 ? "" : std::string(1 + step % 4 * 9, static_cast<char>('a' + part));
            setters[part](u, value);
            field(expected, part) = value;
            ASSERT_EQ(PartsOf(u), expected) << "after setting part " << part << " to '" << value << "'";
        }
        const URI copy(u);
        URI moved(std::move(u));
        EXPECT_EQ(PartsOf(copy), expected);
        EXPECT_EQ(PartsOf(moved), expected);
        EXPECT_EQ(PartsOf(u), Parts{});
        u.SetPath("/again");
        EXPECT_EQ(std::string(u.ToString(false)), "/again");
    }
}

}  // namespace

// Growing a container of locations or directory entries moves them instead of copying each one.
static_assert(std::is_nothrow_move_constructible<Kavri::URI>::value, "URI moves without copying");
static_assert(std::is_nothrow_move_constructible<KavriWirna::DirEntry>::value, "DirEntry moves without copying");
