#include "ChannelProperties.h"

#include <unistd.h>

#include "ReplyLine.h"
#include "WirnaFTP/Brellix/Transcoder.h"

namespace KavriWirna {

namespace {

// Names and values travel as C texts on the host's side: whatever follows a NUL is not part of them.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// Only these spellings turn a boolean property off; every other text, the empty one included, means on.
bool SpellsFalse(const std::string& value) {
    return value == "false" || value == "FALSE" || value == "f" || value == "F" || value == "0";
}

[[noreturn]] void Reject(const std::string& name, const std::string& value) {
    WirnaException error(Error::InvalidArgument);
    error.message = "rejected value \"" + value + "\" for property " + name;
    error.sourceFile = __FILE__;
    error.sourceLine = __LINE__;
    throw error;
}

}  // namespace

ChannelProperties::ChannelProperties() { Reset(); }

void ChannelProperties::Reset() {
    connectTimeout = 300;
    operationTimeout = 300;
    passiveMode = true;
    activePort = "-";
    transferType = 0;
    dirListUtc = true;
    pathnameCharset = Kavri::Transcoder::DefaultChannelEncoding();
    fastFileExists = true;
    renameStyle1 = true;
    ftps = Ftps::Off;
    tlsVerify = true;
    tlsCaFile.clear();
    stallTimeout = 0;

    table_.clear();
    table_[kConnectTimeout] = std::to_string(connectTimeout);
    table_[kOperationTimeout] = std::to_string(operationTimeout);
    table_[kPassiveMode] = "true";
    table_[kActivePort] = activePort;
    table_[kTransferType] = "I";
    table_[kDirListUtc] = "true";
    table_[kServerTimeDiff] = "nil";
    table_[kPathnameCharset] = pathnameCharset;
    table_[kFastFileExists] = "yes";
    table_[kRenameStyle] = "style1";
}

void ChannelProperties::Apply(const PropertyList& properties) {
    for (const auto& property : properties) ApplyOne(UpToNul(property.first), UpToNul(property.second));
}

void ChannelProperties::ApplyOne(const std::string& name, const std::string& value) {
    table_[name] = value;  // kept even when the value is rejected below

    if (name == kConnectTimeout || name == kOperationTimeout) {
        int& seconds = name == kConnectTimeout ? connectTimeout : operationTimeout;
        seconds = LeadingInteger(value);
        if (seconds == 0 && value != "0") Reject(name, value);
    } else if (name == kStallTimeout) {
        const int seconds = LeadingInteger(value);
        if ((seconds == 0 && value != "0") || seconds < 0) Reject(name, value);
        stallTimeout = seconds;
    } else if (name == kPassiveMode) {
        passiveMode = !SpellsFalse(value);
    } else if (name == kDirListUtc) {
        dirListUtc = !SpellsFalse(value);
    } else if (name == kActivePort) {
        if (value != "-") {
            const int port = LeadingInteger(value);
            if (port < 1 || port > 65535) Reject(name, value);
        }
        activePort = value;
    } else if (name == kTransferType) {
        transferType = (value == "A" || value == "ASCII") ? 1 : 0;
    } else if (name == kPathnameCharset) {
        if (Kavri::Transcoder::IsValidEncoding(value)) pathnameCharset = value;
    } else if (name == kFastFileExists) {
        fastFileExists = value == "yes";
    } else if (name == kRenameStyle) {
        renameStyle1 = value == "style1";
    } else if (name == kFtps) {
        if (value == "off") ftps = Ftps::Off;
        else if (value == "explicit") ftps = Ftps::Explicit;
        else if (value == "try") ftps = Ftps::Try;
        else Reject(name, value);
    } else if (name == kTlsVerify) {
        if (value != "true" && value != "false") Reject(name, value);
        tlsVerify = value == "true";
    } else if (name == kTlsCaFile) {
        // Checked now, so that a wrong path fails here rather than as a TLS failure at the connect.
        if (!value.empty() && ::access(value.c_str(), R_OK) != 0) Reject(name, value);
        tlsCaFile = value;
    }
    // "SrvTimeDiff" and names of the host's own live in the table alone.
}

void ChannelProperties::Report(PropertyList& properties) const {
    properties.assign(table_.begin(), table_.end());
}

void ChannelProperties::SetText(const std::string& name, const std::string& text) {
    table_[UpToNul(name)] = UpToNul(text);
}

}  // namespace KavriWirna
