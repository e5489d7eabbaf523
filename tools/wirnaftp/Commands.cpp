#include "Commands.h"

#include <ostream>

namespace wirnaftp {

namespace {

void ExpectArguments(const Invocation& invocation, size_t count, const char* command) {
    if (invocation.args.size() != count) throw UsageError(std::string("wrong number of arguments for ") + command);
}

void Props(const Invocation& invocation) {
    ExpectArguments(invocation, 0, "props");
    std::string protocol;
    invocation.channel.GetProtocolName(protocol);
    KavriWirna::PropertyList properties;
    invocation.channel.GetProperties(properties, nullptr, false);
    invocation.out << "protocol: " << protocol << '\n';
    for (const auto& property : properties) invocation.out << property.first << '=' << property.second << '\n';
}

}  // namespace

const std::vector<Command>& AllCommands() {
    static const std::vector<Command> commands = {
        {"props", "", "show the protocol and every channel property", Props},
    };
    return commands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : AllCommands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace wirnaftp
