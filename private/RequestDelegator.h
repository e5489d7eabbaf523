// The caller's side of a channel: each of the twenty request operations becomes a request posted to the
// processor's engine; the seven queries pass straight through. Holds nothing but the processor: any thread may call it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WirnaFTP/NetChannel.h"
#include "private/Request.h"

namespace KavriWirna {

template <class Interface, class Processor>
class RequestDelegator : public Interface {
public:
    using RequestBase = Request<Interface>;

    // The request kinds. Input locations and property lists are copied; outputs and streams are pointers to
    // the caller's objects, which must outlive a background request until its final event.

    // A call on one location: OpenConnection, ChDir, MkDir, RemoveFile, RemoveDir.
    template <auto Operation>
    struct LocationRequest : RequestBase {
        LocationRequest(const Kavri::URI& location, NetChannelListener* listener, bool background, const RequestKind& kind)
            : RequestBase(listener, background, kind), location(location) {}
        void Execute(Interface& channel) override { (channel.*Operation)(location, this->listener, false); }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(location), "");
        }
        const Kavri::URI location;
    };

    // A question about one location, answered into the caller's `result`: FileNameExists, IsDirectory, GetFileSize.
    template <class Result, auto Operation>
    struct QueryRequest : RequestBase {
        QueryRequest(const Kavri::URI& location, Result& result, NetChannelListener* listener, bool background,
                     const RequestKind& kind)
            : RequestBase(listener, background, kind), location(location), result(&result) {}
        void Execute(Interface& channel) override { (channel.*Operation)(location, *result, this->listener, false); }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(location), "");
        }
        const Kavri::URI location;
        Result* const result;
    };

    // A call from one location to another: Rename, RemoteCopy, CopyPermissions.
    template <auto Operation>
    struct PairRequest : RequestBase {
        PairRequest(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener, bool background,
                    const RequestKind& kind)
            : RequestBase(listener, background, kind), from(from), to(to) {}
        void Execute(Interface& channel) override { (channel.*Operation)(from, to, this->listener, false); }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(from), this->LocationText(to));
        }
        const Kavri::URI from;
        const Kavri::URI to;
    };

    // A call that names no location; it describes itself by its name alone.
    struct NoLocationRequest : RequestBase {
        using RequestBase::RequestBase;
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, "", "");
        }
    };

    using OpenConnectionRequest = LocationRequest<&Interface::OpenConnection>;
    using ChDirRequest = LocationRequest<&Interface::ChDir>;
    using MkDirRequest = LocationRequest<&Interface::MkDir>;
    using RemoveFileRequest = LocationRequest<&Interface::RemoveFile>;
    using RemoveDirRequest = LocationRequest<&Interface::RemoveDir>;
    using FileNameExistsRequest = QueryRequest<bool, &Interface::FileNameExists>;
    using IsDirectoryRequest = QueryRequest<bool, &Interface::IsDirectory>;
    using GetFileSizeRequest = QueryRequest<long long, &Interface::GetFileSize>;
    using RenameRequest = PairRequest<&Interface::Rename>;
    using RemoteCopyRequest = PairRequest<&Interface::RemoteCopy>;
    using CopyPermissionsRequest = PairRequest<&Interface::CopyPermissions>;

    struct CloseConnectionRequest : NoLocationRequest {
        using NoLocationRequest::NoLocationRequest;
        void Execute(Interface& channel) override { channel.CloseConnection(this->listener, false); }
    };

    struct GetCWDRequest : NoLocationRequest {
        GetCWDRequest(Kavri::URI& directory, NetChannelListener* listener, bool background, const RequestKind& kind)
            : NoLocationRequest(listener, background, kind), directory(&directory) {}
        void Execute(Interface& channel) override { channel.GetCWD(*directory, this->listener, false); }
        Kavri::URI* const directory;
    };

    struct SetPropertiesRequest : NoLocationRequest {
        SetPropertiesRequest(const PropertyList& properties, NetChannelListener* listener, bool background,
                             const RequestKind& kind)
            : NoLocationRequest(listener, background, kind), properties(properties) {}
        void Execute(Interface& channel) override { channel.SetProperties(properties, this->listener, false); }
        const PropertyList properties;
    };

    struct GetPropertiesRequest : NoLocationRequest {
        GetPropertiesRequest(PropertyList& properties, NetChannelListener* listener, bool background, const RequestKind& kind)
            : NoLocationRequest(listener, background, kind), properties(&properties) {}
        void Execute(Interface& channel) override { channel.GetProperties(*properties, this->listener, false); }
        PropertyList* const properties;
    };

    struct GetDataRequest : RequestBase {
        GetDataRequest(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener, bool background,
                       const RequestKind& kind)
            : RequestBase(listener, background, kind), file(file), sink(&sink) {}
        void Execute(Interface& channel) override { channel.GetData(file, *sink, this->listener, false); }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(file), "");
        }
        const Kavri::URI file;
        std::ostream* const sink;
    };

    struct PutDataRequest : RequestBase {
        PutDataRequest(std::istream& source, const Kavri::URI& file, bool option, NetChannelListener* listener,
                       bool background, const RequestKind& kind)
            : RequestBase(listener, background, kind), source(&source), file(file), option(option) {}
        void Execute(Interface& channel) override { channel.PutData(*source, file, option, this->listener, false); }
        void Describe(std::string& operation, std::string& sourceText, std::string& target) const override {
            this->Report(operation, sourceText, target, "", this->LocationText(file));
        }
        std::istream* const source;
        const Kavri::URI file;
        const bool option;
    };

    struct GetTimeStampRequest : RequestBase {
        GetTimeStampRequest(const Kavri::URI& location, Kavri::TimeStamp& first, Kavri::TimeStamp& modified,
                            Kavri::TimeStamp& third, NetChannelListener* listener, bool background, const RequestKind& kind)
            : RequestBase(listener, background, kind),
              location(location),
              first(&first),
              modified(&modified),
              third(&third) {}
        void Execute(Interface& channel) override {
            channel.GetTimeStamp(location, *first, *modified, *third, this->listener, false);
        }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(location), "");
        }
        const Kavri::URI location;
        Kavri::TimeStamp* const first;
        Kavri::TimeStamp* const modified;
        Kavri::TimeStamp* const third;
    };

    struct ChModRequest : RequestBase {
        ChModRequest(const Kavri::URI& location, int mode, NetChannelListener* listener, bool background,
                     const RequestKind& kind)
            : RequestBase(listener, background, kind), location(location), mode(mode) {}
        void Execute(Interface& channel) override { channel.ChMod(location, mode, this->listener, false); }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(location), "");
        }
        const Kavri::URI location;
        const int mode;
    };

    struct GetDirListingRequest : RequestBase {
        GetDirListingRequest(const Kavri::URI& directory, std::vector<DirEntry>& entries, int listingMode,
                             NetChannelListener* listener, bool background, const RequestKind& kind)
            : RequestBase(listener, background, kind),
              directory(directory),
              entries(&entries),
              listingMode(listingMode) {}
        void Execute(Interface& channel) override {
            channel.GetDirListing(directory, *entries, listingMode, this->listener, false);
        }
        void Describe(std::string& operation, std::string& source, std::string& target) const override {
            this->Report(operation, source, target, this->LocationText(directory), "");
        }
        const Kavri::URI directory;
        std::vector<DirEntry>* const entries;
        const int listingMode;
    };

    // Builds the processor, whose engine starts the worker thread; its failures propagate.
    RequestDelegator() : processor(new Processor(this)) {}
    // Asks the engine to cancel and stop, and returns at once; the worker thread destroys the processor.
    ~RequestDelegator() override { processor->Shutdown(); }
    RequestDelegator(const RequestDelegator&) = delete;
    RequestDelegator& operator=(const RequestDelegator&) = delete;

    void Cancel() override { processor->Cancel(); }
    void ThrowLastError() override { processor->ThrowLastError(); }
    void GetCurrentLocation(std::string& text) override { processor->GetCurrentLocation(text); }
    void GetProtocolName(std::string& name) override { processor->GetProtocolName(name); }
    void DescribeRequest(std::string& operation, std::string& source, std::string& target) override {
        processor->DescribeRequest(operation, source, target);
    }
    void GetProgress(double& done, double& total) override { processor->GetProgress(done, total); }
    void GetStatusText(std::string& text) override { processor->GetStatusText(text); }

    void OpenConnection(const Kavri::URI& server, NetChannelListener* listener, bool background) override {
        Post<OpenConnectionRequest>(server, listener, background, RequestKinds::kOpenConnection);
    }
    void CloseConnection(NetChannelListener* listener, bool background) override {
        Post<CloseConnectionRequest>(listener, background, RequestKinds::kCloseConnection);
    }
    void GetData(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener, bool background) override {
        Post<GetDataRequest>(file, sink, listener, background, RequestKinds::kGetData);
    }
    void PutData(std::istream& source, const Kavri::URI& file, bool option, NetChannelListener* listener,
                 bool background) override {
        Post<PutDataRequest>(source, file, option, listener, background, RequestKinds::kPutData);
    }
    void FileNameExists(const Kavri::URI& location, bool& exists, NetChannelListener* listener,
                        bool background) override {
        Post<FileNameExistsRequest>(location, exists, listener, background, RequestKinds::kFileNameExists);
    }
    void IsDirectory(const Kavri::URI& location, bool& isDirectory, NetChannelListener* listener,
                     bool background) override {
        Post<IsDirectoryRequest>(location, isDirectory, listener, background, RequestKinds::kIsDirectory);
    }
    void GetFileSize(const Kavri::URI& file, long long& size, NetChannelListener* listener, bool background) override {
        Post<GetFileSizeRequest>(file, size, listener, background, RequestKinds::kGetFileSize);
    }
    void GetTimeStamp(const Kavri::URI& location, Kavri::TimeStamp& first, Kavri::TimeStamp& modified,
                      Kavri::TimeStamp& third, NetChannelListener* listener, bool background) override {
        Post<GetTimeStampRequest>(location, first, modified, third, listener, background, RequestKinds::kGetTimeStamp);
    }
    void Rename(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener, bool background) override {
        Post<RenameRequest>(from, to, listener, background, RequestKinds::kRename);
    }
    void RemoteCopy(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                    bool background) override {
        Post<RemoteCopyRequest>(from, to, listener, background, RequestKinds::kRemoteCopy);
    }
    void GetCWD(Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Post<GetCWDRequest>(directory, listener, background, RequestKinds::kGetCWD);
    }
    void ChDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Post<ChDirRequest>(directory, listener, background, RequestKinds::kChDir);
    }
    void MkDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Post<MkDirRequest>(directory, listener, background, RequestKinds::kMkDir);
    }
    void ChMod(const Kavri::URI& location, int mode, NetChannelListener* listener, bool background) override {
        Post<ChModRequest>(location, mode, listener, background, RequestKinds::kChMod);
    }
    void CopyPermissions(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                         bool background) override {
        Post<CopyPermissionsRequest>(from, to, listener, background, RequestKinds::kCopyPermissions);
    }
    void GetDirListing(const Kavri::URI& directory, std::vector<DirEntry>& entries, int listingMode,
                       NetChannelListener* listener, bool background) override {
        Post<GetDirListingRequest>(directory, entries, listingMode, listener, background, RequestKinds::kGetDirListing);
    }
    void RemoveFile(const Kavri::URI& file, NetChannelListener* listener, bool background) override {
        Post<RemoveFileRequest>(file, listener, background, RequestKinds::kRemoveFile);
    }
    void RemoveDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override {
        Post<RemoveDirRequest>(directory, listener, background, RequestKinds::kRemoveDir);
    }
    void SetProperties(const PropertyList& properties, NetChannelListener* listener, bool background) override {
        Post<SetPropertiesRequest>(properties, listener, background, RequestKinds::kSetProperties);
    }
    void GetProperties(PropertyList& properties, NetChannelListener* listener, bool background) override {
        Post<GetPropertiesRequest>(properties, listener, background, RequestKinds::kGetProperties);
    }

    // The one way the twenty operations reach the engine; the request's ownership passes with the call.
    virtual void PostRequest(std::unique_ptr<RequestBase> request, bool background) {
        processor->PostRequest(std::move(request), background);
    }

protected:
    Processor* const processor;  // never null; destroyed by its own worker thread, never by the delegator

private:
    // Builds a request of `Kind` from the call's arguments (a throw there frees it, nothing is posted) and posts it.
    template <class Kind, class... Arguments>
    void Post(Arguments&&... arguments) {
        std::unique_ptr<RequestBase> request = std::make_unique<Kind>(std::forward<Arguments>(arguments)...);
        const bool background = request->background;
        PostRequest(std::move(request), background);
    }
};

}  // namespace KavriWirna
