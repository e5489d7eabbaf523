/*
 * Connects a test's channel with settings of its own placed before the caller's, and reduces a
 * recorded list of commands to the lines that a test wants to compare.
 */
#include "support/ConnectedChannel.h"

#include <algorithm>

#include <curl/curl.h>

namespace KavriWirna {
namespace test {

void ConnectWithoutClockProbe(NetChannel& channel, const std::string& url, const PropertyList& properties) {
    PropertyList settings{{"DirListUTC", "false"}};
    settings.insert(settings.end(), properties.begin(), properties.end());
    channel.SetProperties(settings, nullptr, false);
    channel.OpenConnection(Kavri::URI(url), nullptr, false);
}

std::vector<std::string> WithoutDataSetUp(const std::vector<std::string>& sent, size_t first) {
    std::vector<std::string> kept;
    for (size_t i = first; i < sent.size(); ++i) {
        const std::string verb = sent[i].substr(0, sent[i].find(' '));
        if (verb != "TYPE" && verb != "EPSV" && verb != "PASV") kept.push_back(sent[i]);
    }
    return kept;
}

std::vector<std::string> ComparableWithLibcurl788(std::vector<std::string> sent, const std::string& loginDirectory) {
    // version_num packs major, minor and patch into a byte apiece: 0x080000 is 8.0.0, so 7.88.1
    // (0x075801) is below it and keeps the record as it is.
    if (curl_version_info(CURLVERSION_NOW)->version_num < 0x080000) return sent;
    sent.erase(std::remove(sent.begin(), sent.end(), "CWD " + loginDirectory), sent.end());
    return sent;
}

}  // namespace test
}  // namespace KavriWirna
