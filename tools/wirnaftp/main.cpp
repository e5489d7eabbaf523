// wirnaftp [OPTIONS] URL [COMMAND [ARGS]]: a command-line FTP client on the channel library; without a
// command, a shell on one connection.
// It loads libWirnaFTP.so at run time and drives one channel with background requests and a listener,
// exactly as an interactive host application does.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <WirnaFTP/WirnaFTP.h>

#include "ChannelLibrary.h"
#include "Commands.h"
#include "Connections.h"
#include "ErrorText.h"
#include "Interrupts.h"
#include "Password.h"
#include "RequestRunner.h"
#include "Retries.h"
#include "Shell.h"
#include "StandardOutput.h"
#include "StatusOutput.h"
#include "TerminalText.h"

namespace {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using wirnaftp::UsageError;

// A run ended by a signal exits with 128 + the signal's number (130 for Ctrl-C).
enum ExitStatus { kSucceeded = 0, kFailed = 1, kUsage = 2 };

// Where each small file costs a few round trips, six channels take a batch of them about six times as fast
// (over 20 ms a round trip about 3.5 times, the login and the listings counted); six is as many as a web
// browser opens to one host, within what servers commonly allow one address, and a channel that a server
// refuses leaves its files to the others.
constexpr size_t kDefaultParallel = 6;
constexpr size_t kMostParallel = 16;

size_t ParseParallel(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(text) < 1 || std::stoul(text) > kMostParallel)
        throw UsageError("-P needs a number of connections from 1 to " + std::to_string(kMostParallel) + ", got '" +
                         text + "'");
    return std::stoul(text);
}

struct Options {
    bool help = false;
    bool version = false;
    bool verbose = false;
    size_t parallel = kDefaultParallel;   // -P: channels a batch of files may use at once
    int retries = 0;                      // --retry
    KavriWirna::PropertyList properties;  // from --set, applied in the order given
    std::string url;                      // empty for a command that connects to nothing, given without one
    std::string command;                  // empty for the shell
    std::vector<std::string> args;        // may hold "--": the command's own options end there
};

void PrintUsage(std::ostream& out) {
    out << "usage: wirnaftp [OPTIONS] URL COMMAND [ARGS]\n"
           "       wirnaftp [OPTIONS] URL           (a shell: the commands below, cd, lcd, lpwd)\n"
           "       wirnaftp [OPTIONS] props\n"
           "  URL: the server and starting directory, e.g. ftp://user@127.0.0.1:2121/pub/\n"
           "  With a user but no password in it, the password comes from $"
        << wirnaftp::kPasswordVariable << ",\n"
           "  ~/.netrc or a prompt on the terminal; without a user, the login comes from\n"
           "  ~/.netrc, else it is anonymous.\n"
           "options (anywhere before --):\n"
           "  --set NAME=VALUE  set a channel property before the command runs (repeatable);\n"
           "                    OpTOut is 0 (no limit on a whole operation) and StallTOut 60\n"
           "                    (no byte or reply for 60 s fails) unless set here\n"
           "  --tls             require TLS (AUTH TLS) on an ftp:// URL (ftps:// is TLS)\n"
           "  --cacert FILE     trust the CAs in this PEM file instead of the system's\n"
           "  --insecure        accept any certificate (unsafe: an impostor goes unnoticed)\n"
           "  -P N              get, put and mirror files over up to N connections at once\n"
           "                    (1 to 16, default 6; -P 1: one by one, on one connection)\n"
           "  --retry N         a transfer whose connection drops, times out or gets a 421 connects\n"
           "                    again and goes on from where it stopped, up to N times\n"
           "  -v, --verbose     print the FTP dialogue on stderr\n"
           "  -h, --help        show this text\n"
           "  --version         show the program's version\n"
           "  --                end the options: later words are the URL, command, arguments\n"
           "exit status: 0 done, 1 failed, 2 wrong usage, 130 interrupted by Ctrl-C\n"
           "commands:\n";
    for (const wirnaftp::Command& command : wirnaftp::AllCommands()) {
        std::string synopsis = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        // A long synopsis has its summary on the next line, in the same column.
        if (synopsis.size() >= 30) synopsis += "\n" + std::string(32, ' ');
        else synopsis.resize(30, ' ');
        out << "  " << synopsis << command.summary << '\n';
    }
}

std::pair<std::string, std::string> ParseAssignment(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError("--set needs NAME=VALUE, got '" + text + "'");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// The program's options may stand anywhere before "--"; the other words are the URL, the command and the
// command's arguments, in that order. Words after the command that start with "-" are the command's options.
Options ParseOptions(const std::vector<std::string>& words) {
    Options options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    bool endedBeforeCommand = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool commandSeen = positional.size() >= 2 ||
                                 (positional.size() == 1 && wirnaftp::FindCommand(positional[0]) &&
                                  !wirnaftp::FindCommand(positional[0])->connects);
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
            if (commandSeen) positional.push_back(word);  // the command's options end here too
            endedBeforeCommand = !commandSeen;
        } else if (word == "-h" || word == "--help") {
            options.help = true;
            return options;
        } else if (word == "--version") {
            options.version = true;
            return options;
        } else if (word == "-v" || word == "--verbose") {
            options.verbose = true;
        } else if (word == "--set") {
            if (++i == words.size()) throw UsageError("--set needs NAME=VALUE");
            options.properties.push_back(ParseAssignment(words[i]));
        } else if (word.rfind("--set=", 0) == 0) {
            options.properties.push_back(ParseAssignment(word.substr(6)));
        } else if (word == "-P") {
            if (++i == words.size()) throw UsageError("-P needs N");
            options.parallel = ParseParallel(words[i]);
        } else if (word.rfind("-P", 0) == 0 && !commandSeen) {
            options.parallel = ParseParallel(word.substr(2));
        } else if (word == "--retry") {
            if (++i == words.size()) throw UsageError("--retry needs a count");
            const std::string& count = words[i];
            if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos)
                throw UsageError("--retry takes a count from 0 to 999, not '" + count + "'");
            options.retries = std::stoi(count);
        } else if (word == "--tls") {
            options.properties.emplace_back("FTPS", "explicit");
        } else if (word == "--cacert") {
            if (++i == words.size()) throw UsageError("--cacert needs FILE");
            options.properties.emplace_back("TLSCAFile", words[i]);
        } else if (word == "--insecure") {
            options.properties.emplace_back("TLSVerify", "false");
        } else if (commandSeen) {
            positional.push_back(word);
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    // A command that connects to nothing needs no URL.
    const wirnaftp::Command* first = positional.empty() ? nullptr : wirnaftp::FindCommand(positional[0]);
    if (first && !first->connects) positional.insert(positional.begin(), "");
    if (positional.empty()) throw UsageError("a URL is required");
    options.url = positional[0];
    if (positional.size() == 1) return options;
    options.command = positional[1];
    options.args.assign(positional.begin() + 2, positional.end());
    if (endedBeforeCommand) options.args.insert(options.args.begin(), "--");
    return options;
}

// Only FTP servers are reached, in clear or over TLS; the URL must name one, with a port that is a port.
void CheckUrl(const Kavri::URI& server) {
    const std::string scheme = server.GetScheme();
    if (scheme != "ftp" && scheme != "ftps")
        throw UsageError(scheme.empty() ? "the URL must look like ftp[s]://[USER@]HOST[:PORT][/DIR/]"
                                        : "URLs of the scheme '" + scheme + "' are not supported, only ftp:// and ftps://");
    if (server.GetAuthority().empty()) throw UsageError("the URL must look like ftp[s]://[USER@]HOST[:PORT][/DIR/]");
    const std::string port = server.GetServerPort();
    if (port.empty()) return;
    const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw UsageError("the URL's port '" + port + "' is not a number from 1 to 65535");
}

// The property names the library knows: those a fresh channel lists, and those NetChannel.h says it lists only
// once they are set. Any other name would be kept and steer nothing: a mistyped one is refused instead.
void CheckPropertyNames(wirnaftp::RequestRunner& requests, const KavriWirna::PropertyList& wanted) {
    KavriWirna::PropertyList listed;
    requests.Run([&](NetChannel& c, NetChannelListener* listener) { c.GetProperties(listed, listener, true); });
    std::set<std::string> known{"StallTOut", "MLSD", "FTPS", "TLSVerify", "TLSCAFile", "Resume"};
    for (const auto& property : listed) known.insert(property.first);
    for (const auto& property : wanted) {
        if (known.count(property.first)) continue;
        std::string names;
        for (const std::string& name : known) names += (names.empty() ? "" : ", ") + name;
        throw UsageError("--set: no property is called '" + property.first + "'; the properties are " + names);
    }
}

// The properties every channel gets: a person's long transfer is not cut off by a limit on the whole
// operation unless they set one (libcurl takes 0 as no limit); a transfer or a reply that stalls for a minute
// fails instead. Then the ones given, in their order.
KavriWirna::PropertyList ChannelProperties(const Options& options) {
    KavriWirna::PropertyList properties{{"OpTOut", "0"}, {"StallTOut", "60"}};
    properties.insert(properties.end(), options.properties.begin(), options.properties.end());
    return properties;
}

// Sets the properties, connects when the command needs it, runs the command's work and closes the connection.
void RunOnChannel(const Options& options, bool connects, const wirnaftp::Action& action,
                  const Kavri::URI& server, NetChannel& channel, wirnaftp::RequestRunner& requests,
                  wirnaftp::Connections& connections, std::string& where) {
    where = "setting the channel properties";
    CheckPropertyNames(requests, options.properties);
    const KavriWirna::PropertyList properties = ChannelProperties(options);
    std::map<std::string, long> limits;
    for (const auto& property : properties) limits[property.first] = std::strtol(property.second.c_str(), nullptr, 10);
    wirnaftp::SetTimeLimits(limits["OpTOut"], limits["StallTOut"]);
    wirnaftp::LogIn(requests, properties, server, where, connects);
    if (connects) wirnaftp::SetTransferRetries(options.retries, server);
    where = options.command;
    action({channel, requests, std::cout, where, &connections});
    std::cout.flush();
    if (connects) {
        where = "closing the connection";
        requests.Run([](NetChannel& c, NetChannelListener* listener) { c.CloseConnection(listener, true); });
    }
}

// Runs the command; `where` names what it is doing, for the error line when something fails.
int Run(const Options& options, std::string& where) {
    const bool shell = options.command.empty();
    const wirnaftp::Command* command = shell ? nullptr : wirnaftp::FindCommand(options.command);
    if (!shell && !command) throw UsageError("unknown command " + options.command);
    const bool connects = shell || command->connects;
    where = shell ? "wirnaftp" : options.command;
    Kavri::URI server(options.url);
    if (connects || !options.url.empty()) CheckUrl(server);
    // Before the password and the login: the arguments and the local files.
    int status = kSucceeded;
    wirnaftp::Action action;
    if (command) action = command->prepare(options.args);
    if (connects) wirnaftp::CompleteLogin(server);
    // A server may echo the password in a reply: it is never shown.
    wirnaftp::HideInText(server.GetPassword());

    // Before the channel's worker starts, so that it inherits the mask: only the watcher takes the signals.
    wirnaftp::Interrupts::Block();
    wirnaftp::StandardOutput& standardOutput = wirnaftp::StandardOutput::Install();
    const wirnaftp::ChannelLibrary library(WIRNAFTP_PLUGIN_FROM_BIN);
    const std::unique_ptr<NetChannel> channel = library.CreateChannel();
    wirnaftp::StatusOutput output(std::cerr, options.verbose, isatty(STDERR_FILENO) == 1);
    wirnaftp::RequestRunner requests(*channel, output);
    wirnaftp::Connections connections(library, server, ChannelProperties(options), options.parallel, output);
    // A download to a full pipe stops at once as well: its writes give up instead of waiting for the reader.
    const wirnaftp::Interrupts interrupts([&requests, &connections, &standardOutput](int) {
        standardOutput.Interrupt();
        requests.Interrupt();
        connections.Interrupt();
    }, shell);
    wirnaftp::Shell prompt(server, ChannelProperties(options), standardOutput);
    if (shell) action = [&](const wirnaftp::Invocation& invocation) { status = prompt.Run(invocation); };
    try {
        RunOnChannel(options, connects, action, server, *channel, requests, connections, where);
    } catch (const KavriWirna::WirnaException& failure) {
        // Described here, where the server's last reply is still known.
        const wirnaftp::Dialogue dialogue = requests.DialogueOf(failure);
        throw wirnaftp::PathError(where, wirnaftp::DescribeFailure(failure, where, dialogue));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string where = "wirnaftp";
    try {
        const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            PrintUsage(std::cout);
            return kSucceeded;
        }
        if (options.version) {
            std::cout << "wirnaftp " WIRNAFTP_VERSION "\n";
            return kSucceeded;
        }
        return Run(options, where);
    } catch (const UsageError& e) {
        std::cerr << "wirnaftp: " << wirnaftp::Escaped(e.what()) << "\nTry 'wirnaftp -h' for help.\n";
        return kUsage;
    } catch (const KavriWirna::WirnaException& e) {
        wirnaftp::PrintError(where, wirnaftp::DescribeFailure(e, where));
        const int signal = wirnaftp::Interrupts::Received();
        return signal ? 128 + signal : kFailed;
    } catch (const wirnaftp::PathError& e) {
        wirnaftp::PrintError(e.where, e.what());
        const int signal = wirnaftp::Interrupts::Received();
        return signal ? 128 + signal : kFailed;
    } catch (const std::exception& e) {
        wirnaftp::PrintError(where, e.what());
        return kFailed;
    }
}
