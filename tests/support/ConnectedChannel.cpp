#include "support/ConnectedChannel.h"

namespace KavriWirna {
namespace test {

void ConnectWithoutClockProbe(NetChannel& channel, const std::string& url, const PropertyList& properties) {
    PropertyList settings{{"DirListUTC", "false"}};
    settings.insert(settings.end(), properties.begin(), properties.end());
    channel.SetProperties(settings, nullptr, false);
    channel.OpenConnection(Kavri::URI(url), nullptr, false);
}

}  // namespace test
}  // namespace KavriWirna
