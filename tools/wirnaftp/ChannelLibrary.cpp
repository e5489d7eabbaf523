/*
 * Loads the plug-in from a path relative to the program's own directory and makes channels through
 * its exported factory function. The constructor either sets create_ or throws, so CreateChannel
 * can call it without a check.
 */
#include "ChannelLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

namespace wirnaftp {

namespace {

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        throw std::runtime_error("cannot find this program's own file (/proc/self/exe)");
    const std::string file(path, static_cast<size_t>(length));
    return file.substr(0, file.rfind('/') + 1);
}

}  // namespace

ChannelLibrary::ChannelLibrary(const std::string& relativePath) {
    const std::string path = ProgramDirectory() + relativePath;
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
    void* const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error("cannot load the channel library: " + std::string(dlerror()));
    create_ = reinterpret_cast<CreateFunction>(dlsym(handle, "createNetChannel"));
    if (!create_) throw std::runtime_error(path + " does not export createNetChannel");
}

std::unique_ptr<KavriWirna::NetChannel> ChannelLibrary::CreateChannel() const {
    std::unique_ptr<KavriWirna::NetChannel> channel(create_());
    if (!channel) throw std::bad_alloc();
    return channel;
}

}  // namespace wirnaftp
