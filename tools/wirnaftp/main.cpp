// wirnaftp [OPTIONS] URL COMMAND [ARGS]: a command-line FTP client on the channel library.
// It loads libWirnaFTP.so at run time and drives one channel with background requests and a listener,
// exactly as an interactive host application does.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <WirnaFTP/WirnaFTP.h>

#include "ChannelLibrary.h"
#include "Commands.h"
#include "ErrorText.h"
#include "Interrupts.h"
#include "Password.h"
#include "RequestRunner.h"
#include "StatusOutput.h"

namespace {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using wirnaftp::UsageError;

// A run ended by a signal exits with 128 + the signal's number (130 for Ctrl-C).
enum ExitStatus { kSucceeded = 0, kFailed = 1, kUsage = 2 };

struct Options {
    bool help = false;
    bool verbose = false;
    KavriWirna::PropertyList properties;  // from --set, applied in the order given
    std::string url;
    std::string command;
    std::vector<std::string> args;
};

void PrintUsage(std::ostream& out) {
    out << "usage: wirnaftp [OPTIONS] URL COMMAND [ARGS]\n"
           "  URL: the server and starting directory, e.g. ftp://user@127.0.0.1:2121/pub/\n"
           "  With a user but no password in it, the password comes from $"
        << wirnaftp::kPasswordVariable << "\n"
           "  or from a prompt on the terminal.\n"
           "options:\n"
           "  --set NAME=VALUE  set a channel property before the command runs (repeatable);\n"
           "                    OpTOut is 0 (no limit on a whole operation) unless set here\n"
           "  --tls             require TLS (AUTH TLS) on an ftp:// URL (ftps:// is TLS anyway)\n"
           "  --cacert FILE     trust the CAs in this PEM file instead of the system's\n"
           "  --insecure        accept any TLS certificate (unsafe: no protection from an impostor)\n"
           "  -v, --verbose     print the FTP dialogue on stderr\n"
           "  -h, --help        show this text\n"
           "exit status: 0 done, 1 failed, 2 wrong usage, 130 interrupted by Ctrl-C\n"
           "commands:\n";
    for (const wirnaftp::Command& command : wirnaftp::AllCommands()) {
        std::string synopsis = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 30), ' ');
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
        } else if (word == "-v" || word == "--verbose") {
            options.verbose = true;
        } else if (word == "--set") {
            if (++i == words.size()) throw UsageError("--set needs NAME=VALUE");
            options.properties.push_back(ParseAssignment(words[i]));
        } else if (word.rfind("--set=", 0) == 0) {
            options.properties.push_back(ParseAssignment(word.substr(6)));
        } else if (word == "--tls") {
            options.properties.emplace_back("FTPS", "explicit");
        } else if (word == "--cacert") {
            if (++i == words.size()) throw UsageError("--cacert needs FILE");
            options.properties.emplace_back("TLSCAFile", words[i]);
        } else if (word == "--insecure") {
            options.properties.emplace_back("TLSVerify", "false");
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

// The server's location as it may be shown: without its password.
std::string Shown(Kavri::URI server) {
    server.SetPassword("");
    return server.ToString(false);
}

// Runs the command; `stage` names what it is doing, for the message when something fails.
int Run(const Options& options, std::string& stage) {
    const wirnaftp::Command* command = wirnaftp::FindCommand(options.command);
    if (!command) throw UsageError("unknown command " + options.command);
    const wirnaftp::Action action = command->prepare(options.args);
    std::string commandLine = options.command;
    for (const std::string& arg : options.args) commandLine += " " + arg;
    stage = commandLine;
    Kavri::URI server(options.url);
    if (command->connects) {
        if ((server.GetScheme() != "ftp" && server.GetScheme() != "ftps") || server.GetAuthority().empty())
            throw UsageError("the URL must look like ftp[s]://[USER@]HOST[:PORT][/DIR/]");
        if (wirnaftp::NeedsPassword(server)) wirnaftp::CompletePassword(server);
    }

    // Before the channel's worker starts, so that it inherits the mask: only the watcher takes the signals.
    wirnaftp::Interrupts::Block();
    const wirnaftp::ChannelLibrary library(WIRNAFTP_PLUGIN_FROM_BIN);
    const std::unique_ptr<NetChannel> channel = library.CreateChannel();
    wirnaftp::StatusOutput output(std::cerr, options.verbose, isatty(STDERR_FILENO) == 1);
    wirnaftp::RequestRunner requests(*channel, output);
    const wirnaftp::Interrupts interrupts([&requests](int) { requests.Interrupt(); });

    // A person's long transfer is not cut off by a limit on the whole operation unless they set one:
    // libcurl takes 0 as no limit.
    KavriWirna::PropertyList properties{{"OpTOut", "0"}};
    properties.insert(properties.end(), options.properties.begin(), options.properties.end());
    stage = "setting the channel properties";
    requests.Run([&](NetChannel& c, NetChannelListener* listener) { c.SetProperties(properties, listener, true); });
    if (command->connects) {
        stage = "connecting to " + Shown(server);
        requests.Run([&](NetChannel& c, NetChannelListener* listener) { c.OpenConnection(server, listener, true); });
    }
    stage = commandLine;
    action({*channel, requests, std::cout});
    if (command->connects) {
        stage = "closing the connection";
        requests.Run([](NetChannel& c, NetChannelListener* listener) { c.CloseConnection(listener, true); });
    }
    return kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stage;
    try {
        const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            PrintUsage(std::cout);
            return kSucceeded;
        }
        return Run(options, stage);
    } catch (const UsageError& e) {
        std::cerr << "wirnaftp: " << e.what() << '\n';
        PrintUsage(std::cerr);
        return kUsage;
    } catch (const KavriWirna::WirnaException& e) {
        std::cerr << "wirnaftp: " << stage << ": " << wirnaftp::DescribeFailure(e) << '\n';
        const int signal = wirnaftp::Interrupts::Received();
        return signal ? 128 + signal : kFailed;
    } catch (const std::exception& e) {
        std::cerr << "wirnaftp: " << stage << ": " << e.what() << '\n';
        return kFailed;
    }
}
