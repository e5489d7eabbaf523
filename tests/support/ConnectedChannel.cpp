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

ComparedCommands CompareWithLibcurl788(std::vector<std::string> sent, const std::vector<std::string>& table,
                                       const std::string& loginDirectory) {
    const bool newer = curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000;
    const std::string toLogin = "CWD " + loginDirectory;
    if (newer) sent.erase(std::remove(sent.begin(), sent.end(), toLogin), sent.end());
    ComparedCommands compared{std::move(sent), {}};
    size_t next = 0;  // the sent command that the table's next one stands against
    for (const std::string& line : table) {
        const bool optional = !line.empty() && line[0] == '?';
        const std::string command = optional ? line.substr(1) : line;
        if (newer && command == toLogin) continue;
        const bool matches = next < compared.sent.size() && compared.sent[next] == command;
        if (optional && newer && !matches) continue;
        compared.table.push_back(command);
        ++next;
    }
    return compared;
}

}  // namespace test
}  // namespace KavriWirna
