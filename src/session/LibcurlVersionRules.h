// What the library does differently by the run-time libcurl's version (curl_version_info's
// version_num, 0xXXYYZZ): pure functions of that number, so each window is tested at its edges.
#pragma once

namespace KavriWirna {

// Whether TLS stays at 1.2 at most. Servers that require the data connections to resume the control
// connection's TLS session accept each TLS 1.3 session ticket once; libcurl up to 8.9.1 keeps only the
// newest ticket and takes none on an upload's data connection, and 8.12.0 up to 8.21.x again offers a
// used ticket after an upload or on a new control connection, so the next data connection is refused
// (425). TLS 1.2 resumes one session any number of times.
constexpr bool CapsTlsAtVersion12(unsigned libcurlVersion) { return libcurlVersion < 0x081600; }

// Whether data connections with TLS stay passive. libcurl 7.87 and 7.88 put no TLS on data connections
// the server opens (an upload fails at once, a download hangs until the time limit); 8.21 ends a download
// with success and no data when the TLS handshake on the connection the server opened does not complete at
// once (measured against pure-ftpd: 5 of 48 small downloads). The versions between and after are not
// measured, so no libcurl from 7.87 on is trusted with it.
constexpr bool ActiveModeLacksTls(unsigned libcurlVersion) { return libcurlVersion >= 0x075700; }

}  // namespace KavriWirna
