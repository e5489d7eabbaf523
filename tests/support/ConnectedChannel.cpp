/*
 * Opens test channels with a default setting placed before the caller's own properties, and
 * filters recorded command lines by their verb.
 */
#include "support/ConnectedChannel.h"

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
        // A line without a space gives npos, so substr keeps it whole and a bare "EPSV" is
        // recognised too.
        const std::string verb = sent[i].substr(0, sent[i].find(' '));
        if (verb != "TYPE" && verb != "EPSV" && verb != "PASV") kept.push_back(sent[i]);
    }
    return kept;
}

}  // namespace test
}  // namespace KavriWirna
