#include "WirnaFTP/Brellix/URI.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "WirnaFTP/Brellix/Transcoder.h"

namespace Kavri {

namespace {

// ---- Percent-encoding, done by libcurl.

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// Resolves every "%XX"; a "%" without two hex digits stays as it is.
std::string Decode(const std::string& text) {
    if (text.find('%') == std::string::npos) return text;
    int length = 0;
    CurlText decoded(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!decoded) throw std::bad_alloc();
    return std::string(decoded.get(), static_cast<size_t>(length));
}

// Escapes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~").
std::string Escape(const std::string& text) {
    if (text.empty()) return text;  // libcurl would take a length of 0 as "measure with strlen"
    CurlText escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!escaped) throw std::bad_alloc();
    return escaped.get();
}

// As Escape, keeping every "/" as the separator it is.
std::string EscapePath(const std::string& path) {
    std::string escaped;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        escaped += Escape(path.substr(start, slash - start));
        escaped += '/';
    }
    return escaped + Escape(path.substr(start));
}

// ---- Path arithmetic on "/"-separated segments.

std::vector<std::string> SplitSegments(const std::string& text) {
    std::vector<std::string> segments;
    size_t start = 0;
    for (size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
        segments.push_back(text.substr(start, slash - start));
    segments.push_back(text.substr(start));
    return segments;
}

// The directory part of a path: everything up to and including its last "/"; "" when it has none.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Removes "." and ".." segments (RFC 3986, 5.2.4). A path that ends in such a segment names a directory
// and keeps a trailing "/". A ".." above the first segment is dropped when `clampAtRoot` is set,
// otherwise there is no result. A relative path stays relative: 'a/..' gives ''.
std::optional<std::string> RemoveDotSegments(const std::string& path, bool clampAtRoot) {
    const bool absolute = !path.empty() && path[0] == '/';
    const std::vector<std::string> input = SplitSegments(absolute ? path.substr(1) : path);
    std::vector<std::string> output;
    bool endsAsDirectory = false;
    for (const std::string& segment : input) {
        endsAsDirectory = segment == "." || segment == "..";
        if (segment == "..") {
            if (!output.empty())
                output.pop_back();
            else if (!clampAtRoot)
                return std::nullopt;
        } else if (segment != ".") {
            output.push_back(segment);
        }
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < output.size(); ++i) result += (i == 0 ? "" : "/") + output[i];
    if (endsAsDirectory && !output.empty()) result += '/';
    return result;
}

// ---- Reading a location's text.

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Length of a leading "scheme:" without its colon; 0 when the text does not start with one.
size_t SchemeLength(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    size_t end = 1;
    while (end < text.size() && IsSchemeChar(text[end])) ++end;
    return end < text.size() && text[end] == ':' ? end : 0;
}

// The parts of a location's text, percent-escapes resolved.
struct ParsedText {
    std::string scheme, username, password, authority, port, path, query, fragment;

    explicit ParsedText(const std::string& text) {
        std::string rest = text;
        if (size_t hash = rest.find('#'); hash != std::string::npos) {
            fragment = Decode(rest.substr(hash + 1));
            rest.erase(hash);
        }
        if (size_t question = rest.find('?'); question != std::string::npos) {
            query = Decode(rest.substr(question + 1));
            rest.erase(question);
        }
        if (size_t length = SchemeLength(rest)) {
            scheme = rest.substr(0, length);
            rest.erase(0, length + 1);
        }
        if (rest.compare(0, 2, "//") == 0) {
            size_t end = rest.find('/', 2);
            ReadAuthority(rest.substr(2, end == std::string::npos ? std::string::npos : end - 2));
            rest.erase(0, end);
        }
        path = Decode(rest);
    }

private:
    // "user:password@host:port", every part optional; "[...]" encloses an IPv6 literal.
    void ReadAuthority(std::string text) {
        if (size_t at = text.rfind('@'); at != std::string::npos) {
            std::string userInfo = text.substr(0, at);
            size_t colon = userInfo.find(':');
            username = Decode(userInfo.substr(0, colon));
            if (colon != std::string::npos) password = Decode(userInfo.substr(colon + 1));
            text.erase(0, at + 1);
        }
        size_t hostEnd = text.compare(0, 1, "[") == 0 ? text.find(']') : 0;
        size_t colon = text.find(':', hostEnd == std::string::npos ? text.size() : hostEnd);
        if (colon != std::string::npos) {
            port = Decode(text.substr(colon + 1));
            text.erase(colon);
        }
        authority = Decode(text);
    }
};

}  // namespace

URI::URI() = default;
URI::URI(const URI& other) = default;
URI::URI(URI&& other) noexcept : text_(std::move(other.text_)) {
    std::copy(std::begin(other.ends_), std::end(other.ends_), ends_);
    other.text_.clear();
    std::fill(std::begin(other.ends_), std::end(other.ends_), 0);
}
URI::URI(StringProxy text) { *this = std::move(text); }
URI& URI::operator=(const URI& other) = default;
URI& URI::operator=(URI&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        std::copy(std::begin(other.ends_), std::end(other.ends_), ends_);
        other.text_.clear();
        std::fill(std::begin(other.ends_), std::end(other.ends_), 0);
    }
    return *this;
}
URI::~URI() = default;

std::string_view URI::View(Part part) const {
    const std::size_t begin = part == 0 ? 0 : ends_[part - 1];
    const std::size_t end = part + 1 == kPartCount ? text_.size() : ends_[part];
    return std::string_view(text_).substr(begin, end - begin);
}

void URI::SetPart(Part part, std::string value) {
    const std::string_view old = View(part);
    const std::size_t begin = static_cast<std::size_t>(old.data() - text_.data());
    const std::size_t oldSize = old.size();
    const std::size_t newSize = value.size();
    if (text_.size() - oldSize + newSize > UINT32_MAX) throw std::length_error("URI longer than 4 GiB");
    if (text_.size() == oldSize)
        text_ = std::move(value);  // the only part: its string becomes the location's, allocation and all
    else
        text_.replace(begin, oldSize, value);
    for (unsigned later = part; later + 1 < kPartCount; ++later)
        ends_[later] = static_cast<std::uint32_t>(ends_[later] - oldSize + newSize);
}

void URI::Assign(std::string (&parts)[kPartCount]) {
    std::size_t total = 0;
    for (const std::string& part : parts) total += part.size();
    if (total > UINT32_MAX) throw std::length_error("URI longer than 4 GiB");
    std::size_t end = 0;
    for (unsigned part = 0; part + 1 < kPartCount; ++part)
        ends_[part] = static_cast<std::uint32_t>(end += parts[part].size());
    std::string* only = nullptr;
    for (std::string& part : parts)
        if (part.size() == total) only = &part;
    if (only && total > 0) {
        text_ = std::move(*only);  // a bare path keeps its own string
    } else {
        text_.clear();
        text_.reserve(total);
        for (const std::string& part : parts) text_ += part;
    }
}

URI& URI::operator=(StringProxy text) {
    ParsedText parsed(text);
    std::string parts[kPartCount] = {std::move(parsed.scheme), std::move(parsed.username), std::move(parsed.password),
                                     std::move(parsed.authority), std::move(parsed.port), std::move(parsed.path),
                                     std::move(parsed.query), std::move(parsed.fragment)};
    Assign(parts);
    return *this;
}

URI::StringProxy URI::GetScheme() const { return Text(Scheme); }
URI::StringProxy URI::GetAuthority() const { return Text(Authority); }
URI::StringProxy URI::GetUsername() const { return Text(Username); }
URI::StringProxy URI::GetPassword() const { return Text(Password); }
URI::StringProxy URI::GetServerPort() const { return Text(Port); }
URI::StringProxy URI::GetPath() const { return Text(Path); }
URI::StringProxy URI::GetQuery() const { return Text(Query); }
URI::StringProxy URI::GetFragment() const { return Text(Fragment); }

URI::StringProxy URI::GetFilename(bool stripExtension) const {
    const std::string_view path = View(Path);
    std::string name(path.substr(path.rfind('/') + 1));  // npos + 1 is 0
    if (stripExtension) {
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) name.erase(dot);
    }
    return name;
}

URI::StringProxy URI::GetLastPathComponent() const {
    std::string_view path = View(Path);
    if (IsDirectory()) path.remove_suffix(1);
    return std::string(path.substr(path.rfind('/') + 1));
}

URI::StringProxy URI::RemoveLastPathComponent() {
    StringProxy component = GetLastPathComponent();
    std::string path = Text(Path);
    path.erase(path.size() - component.size() - (IsDirectory() && path != "/" ? 1 : 0));
    SetPart(Path, std::move(path));
    return component;
}

void URI::SetScheme(StringProxy scheme) { SetPart(Scheme, std::move(scheme)); }
void URI::SetAuthority(StringProxy authority) { SetPart(Authority, std::move(authority)); }
void URI::SetUsername(StringProxy username) { SetPart(Username, std::move(username)); }
void URI::SetPassword(StringProxy password) { SetPart(Password, std::move(password)); }
void URI::SetServerPort(StringProxy port) { SetPart(Port, std::move(port)); }
void URI::SetPath(StringProxy path) { SetPart(Path, std::move(path)); }
void URI::SetQuery(StringProxy query, bool encoded) { SetPart(Query, encoded ? Decode(query) : std::move(query)); }
void URI::SetFragment(StringProxy fragment) { SetPart(Fragment, std::move(fragment)); }

void URI::SetParts(StringProxy scheme, StringProxy authority, StringProxy port, StringProxy path, StringProxy query,
                   StringProxy fragment) {
    std::string parts[kPartCount] = {std::move(scheme), Text(Username), Text(Password), std::move(authority),
                                     std::move(port),   std::move(path), std::move(query), std::move(fragment)};
    Assign(parts);
}

bool URI::IsAbsolute() const { return !View(Scheme).empty(); }

bool URI::IsRelative() const { return View(Scheme).empty() && View(Authority).empty(); }

bool URI::IsDirectory() const {
    const std::string_view path = View(Path);
    return !path.empty() && path.back() == '/';
}

namespace {

using Render = std::string (*)(const std::string&);

std::string AsHeld(const std::string& text) { return text; }

// "scheme:", "//user:password@host:port" and the path; user name and password as `escape` renders
// them, the path as `escapePath` does. The host and port are printed as held.
std::string Compose(const std::string& scheme, const std::string& username, const std::string& password,
                    const std::string& authority, const std::string& port, const std::string& path, Render escape,
                    Render escapePath) {
    std::string text = scheme.empty() ? "" : scheme + ":";
    const bool hasAuthority = !authority.empty() || !username.empty() || !password.empty() || !port.empty();
    if (hasAuthority) {
        text += "//";
        if (!username.empty() || !password.empty())
            text += escape(username) + (password.empty() ? "" : ":" + escape(password)) + "@";
        text += authority;
        if (!port.empty()) text += ":" + port;
        if (!path.empty() && path[0] != '/') text += '/';
    }
    return text + escapePath(path);
}

}  // namespace

URI::StringProxy URI::ToString(bool escaped) const {
    Render escape = escaped ? Escape : AsHeld;
    std::string text = Compose(Text(Scheme), Text(Username), Text(Password), Text(Authority), Text(Port), Text(Path),
                               escape, escaped ? EscapePath : AsHeld);
    if (!View(Query).empty()) text += "?" + escape(Text(Query));
    if (!View(Fragment).empty()) text += "#" + escape(Text(Fragment));
    return text;
}

URI::StringProxy URI::ToEncodedString(StringProxy charset) const {
    // Each segment on its own: "/" separates the path on the server whatever the character set makes of
    // the character (0x61 in IBM037).
    std::string path;
    const std::vector<std::string> segments = SplitSegments(Text(Path));
    for (size_t i = 0; i < segments.size(); ++i)
        path += (i == 0 ? "" : "/") + Transcoder::UTF8ToEncoding(segments[i], charset);
    return Compose(Text(Scheme), Text(Username), Text(Password), Text(Authority), Text(Port), path, Escape, EscapePath);
}

namespace {

// The path against which references are resolved: a location with a host and no path stands at its root.
std::string BasePath(const std::string& path, const std::string& authority) {
    return path.empty() && !authority.empty() ? "/" : path;
}

}  // namespace

bool URI::ChDir(StringProxy path, bool clampAtRoot) {
    if (path.empty()) return false;
    std::string merged = path[0] == '/' ? path : DirectoryOf(BasePath(Text(Path), Text(Authority))) + path;
    std::optional<std::string> resolved = RemoveDotSegments(merged, clampAtRoot);
    if (!resolved) return false;
    SetPart(Path, std::move(*resolved));
    return true;
}

void URI::MakeRelativeURI(const URI& base, bool allowParentSteps) {
    const std::string baseDirectory = DirectoryOf(BasePath(base.Text(Path), base.Text(Authority)));
    const std::string path = Text(Path);
    const bool sameKind = (baseDirectory.compare(0, 1, "/") == 0) == (path.compare(0, 1, "/") == 0);
    std::string parts[kPartCount] = {{}, {}, {}, {}, {}, path, Text(Query), Text(Fragment)};
    Assign(parts);
    if (!sameKind) return;

    // The base directory's segments without the empty one after its last "/", against the target's
    // directory segments; the target's last segment is its name.
    std::vector<std::string> from = SplitSegments(baseDirectory);
    from.pop_back();
    const std::vector<std::string> to = SplitSegments(path);
    size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
    const size_t parentSteps = from.size() - common;
    if (parentSteps > 0 && !allowParentSteps) return;

    std::string relative;
    for (size_t i = 0; i < parentSteps; ++i) relative += "../";
    for (size_t i = common; i < to.size(); ++i) relative += (i == common ? "" : "/") + to[i];
    SetPart(Path, relative.empty() ? "./" : relative);  // the base directory itself
}

}  // namespace Kavri
