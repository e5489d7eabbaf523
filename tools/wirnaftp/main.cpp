// wirnaftp [OPTIONS] URL COMMAND [ARGS]: a command-line FTP client on the channel library.
// It loads libWirnaFTP.so at run time and drives one channel, exactly as a host application does.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <WirnaFTP/WirnaFTP.h>

#include "ChannelLibrary.h"
#include "Commands.h"
#include "ErrorText.h"

namespace {

using wirnaftp::UsageError;

enum ExitStatus { kSucceeded = 0, kFailed = 1, kUsage = 2 };

struct Options {
    bool help = false;
    KavriWirna::PropertyList properties;  // from --set, applied in the order given
    std::string url;
    std::string command;
    std::vector<std::string> args;
};

void PrintUsage(std::ostream& out) {
    out << "usage: wirnaftp [OPTIONS] URL COMMAND [ARGS]\n"
           "  URL is the server and starting directory, e.g. ftp://user@127.0.0.1:2121/pub/\n"
           "options:\n"
           "  --set NAME=VALUE  set a channel property before the command runs (repeatable)\n"
           "  -h, --help        show this text\n"
           "commands:\n";
    for (const wirnaftp::Command& command : wirnaftp::AllCommands()) {
        std::string synopsis = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 18), ' ');
        out << "  " << synopsis << command.summary << '\n';
    }
}

std::pair<std::string, std::string> ParseAssignment(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError("--set needs NAME=VALUE, got '" + text + "'");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Options come before the URL; everything after COMMAND belongs to the command.
Options ParseOptions(const std::vector<std::string>& words) {
    Options options;
    size_t i = 0;
    for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        } else if (word == "-h" || word == "--help") {
            options.help = true;
            return options;
        } else if (word == "--set") {
            if (++i == words.size()) throw UsageError("--set needs NAME=VALUE");
            options.properties.push_back(ParseAssignment(words[i]));
        } else if (word.rfind("--set=", 0) == 0) {
            options.properties.push_back(ParseAssignment(word.substr(6)));
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    if (words.size() - i < 2) throw UsageError("URL and COMMAND are required");
    options.url = words[i];
    options.command = words[i + 1];
    options.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i + 2), words.end());
    return options;
}

int Run(const Options& options) {
    const wirnaftp::Command* command = wirnaftp::FindCommand(options.command);
    if (!command) throw UsageError("unknown command " + options.command);
    const Kavri::URI location(options.url);

    const wirnaftp::ChannelLibrary library(WIRNAFTP_PLUGIN_FROM_BIN);
    const std::unique_ptr<KavriWirna::NetChannel> channel = library.CreateChannel();
    if (!options.properties.empty()) channel->SetProperties(options.properties, nullptr, false);
    command->run({*channel, location, options.args, std::cout});
    return kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            PrintUsage(std::cout);
            return kSucceeded;
        }
        return Run(options);
    } catch (const UsageError& e) {
        std::cerr << "wirnaftp: " << e.what() << '\n';
        PrintUsage(std::cerr);
        return kUsage;
    } catch (const KavriWirna::WirnaException& e) {
        std::cerr << "wirnaftp: " << wirnaftp::DescribeFailure(e) << '\n';
        return kFailed;
    } catch (const std::exception& e) {
        std::cerr << "wirnaftp: " << e.what() << '\n';
        return kFailed;
    }
}
