// A parsed location: scheme, user name, password, host (the authority), server port, path, query, fragment.
// Value type; parts are held decoded (percent-escapes resolved), paths in UTF-8. Not safe to share for writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "Export.h"

namespace Kavri {

class BRELLIX_API URI {
public:
    // The string type in which every getter returns a part and every setter takes one.
    // It is a std::string: conversions in either direction keep the bytes.
    class StringProxy : public std::string {
    public:
        StringProxy() = default;
        StringProxy(const char* text) : std::string(text ? text : "") {}       // NOLINT: implicit by design
        StringProxy(const std::string& text) : std::string(text) {}           // NOLINT: implicit by design
        StringProxy(std::string&& text) : std::string(std::move(text)) {}     // NOLINT: implicit by design
    };

    URI();
    URI(const URI& other);
    // Moves keep containers of locations (and of directory entries) from copying every element as they grow.
    URI(URI&& other) noexcept;
    // Parses `text`: "scheme://user:password@host:port/path?query#fragment" with any part absent,
    // IPv6 literals in brackets; a text without "scheme:" is a relative location (a bare path, or
    // "//host/path" naming a host without a scheme). Escapes "%XX" are resolved; a "%" without two hex
    // digits stays as it is.
    URI(StringProxy text);  // NOLINT: implicit by design
    URI& operator=(const URI& other);
    URI& operator=(URI&& other) noexcept;
    URI& operator=(StringProxy text);
    virtual ~URI();

    StringProxy GetScheme() const;
    // The host, without user name, password or port; an IPv6 literal keeps its brackets.
    StringProxy GetAuthority() const;
    StringProxy GetUsername() const;
    StringProxy GetPassword() const;
    StringProxy GetServerPort() const;
    StringProxy GetPath() const;
    StringProxy GetQuery() const;
    StringProxy GetFragment() const;

    // The last path component of a file location ('/pub/a.txt' gives 'a.txt'); empty when the path ends in "/".
    // With `stripExtension` the text from the last "." on is dropped, unless that "." starts the name.
    StringProxy GetFilename(bool stripExtension) const;
    // The last path component, also of a directory location: '/pub/docs/' gives 'docs'; "/" gives "".
    StringProxy GetLastPathComponent() const;
    // Removes the last path component and returns it (as GetLastPathComponent gives it);
    // the path keeps the parent directory with its trailing "/": '/a/b.txt' leaves '/a/', 'b' leaves ''.
    StringProxy RemoveLastPathComponent();

    void SetScheme(StringProxy scheme);
    void SetAuthority(StringProxy authority);
    void SetUsername(StringProxy username);
    void SetPassword(StringProxy password);
    void SetServerPort(StringProxy port);
    void SetPath(StringProxy path);
    // Replaces the query; `encoded` says that `query` is given percent-encoded and is decoded first.
    void SetQuery(StringProxy query, bool encoded);
    void SetFragment(StringProxy fragment);
    // Replaces the six main parts at once; user name and password are kept.
    void SetParts(StringProxy scheme, StringProxy authority, StringProxy port, StringProxy path, StringProxy query,
                  StringProxy fragment);

    // True when the location carries a scheme.
    virtual bool IsAbsolute() const;
    // True when the location has neither scheme nor authority (a bare path).
    virtual bool IsRelative() const;
    // True when the path ends in "/".
    virtual bool IsDirectory() const;

    // The text of the location, user name and password included when present; "" for an empty URI. With
    // `escaped` false the parts are printed as held (for people); with `escaped` true user name, password,
    // path, query and fragment are percent-encoded (a URL that parses back into the same parts). Host and
    // port are printed as held.
    virtual StringProxy ToString(bool escaped) const;
    // The URL for libcurl: scheme, user name and password, host, port and path, without query and fragment.
    // Each segment of the path is converted from UTF-8 to `charset`, "/" stays "/", and every byte outside
    // the unreserved set and "/" is percent-encoded, so that libcurl, after decoding, sends exactly the
    // path's bytes in `charset`.
    // Throws TranscodeError when the path cannot be converted.
    virtual StringProxy ToEncodedString(StringProxy charset) const;
    // Moves the path: an absolute `path` replaces it, a relative one is resolved against the directory of
    // the current path, as a URL reference is (merged, then "." and ".." segments removed); a result that
    // ends in such a segment ends in "/". `path` is a path, never a query or fragment. A location with a host
    // and no path stands at "/"; a relative current path stays relative ('docs/' with '..' gives "").
    // Returns false, and changes nothing, when `path` is empty, or when it climbs above the root (or above
    // the start of a relative path) and `clampAtRoot` is false; with true, ".." there is dropped.
    virtual bool ChDir(StringProxy path, bool clampAtRoot);
    // Turns this location into a relative reference to the same path, seen from `base`'s directory:
    // '/a/c/y.txt' seen from '/a/b/' gives '../c/y.txt', from '/a/c/' gives 'y.txt'. Scheme, authority,
    // user name, password and port are cleared; query and fragment are kept. The base directory itself
    // gives "./". With `allowParentSteps` false a target outside `base`'s directory keeps its absolute path;
    // so does a target whose path is absolute while `base`'s is relative, and the reverse.
    virtual void MakeRelativeURI(const URI& base, bool allowParentSteps);

private:
    // The eight parts lie one after another in one string, so that a location costs one allocation at most
    // (none for a short one) and a bare path is that string alone: part `p` ends at ends_[p], the last at
    // the string's end.
    enum Part : unsigned { Scheme, Username, Password, Authority, Port, Path, Query, Fragment, kPartCount };
    std::string_view View(Part part) const;
    std::string Text(Part part) const { return std::string(View(part)); }
    void SetPart(Part part, std::string value);
    // Replaces every part at once; `parts` in the order of Part.
    void Assign(std::string (&parts)[kPartCount]);

    std::string text_;
    std::uint32_t ends_[kPartCount - 1] = {};
};

}  // namespace Kavri
