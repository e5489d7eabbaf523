// The registered receivers of one kind of libcurl callback, in registration order, and the scoped
// registration that operations use while they run. Worker thread only.
#pragma once

#include <algorithm>
#include <vector>

namespace KavriWirna {

class FTPOperation;

template <class Handler>
class CallbackHandlerList {
public:
    // Appends; duplicates are not checked. A handler that belongs to `operation` is served only while that
    // operation is the session's current one; one without (the session's own) always.
    void Add(Handler* handler, const FTPOperation* operation = nullptr) { entries_.push_back({handler, operation}); }
    // Erases the first entry of `handler`; no effect when absent.
    void Remove(Handler* handler) {
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [handler](const Entry& entry) { return entry.handler == handler; });
        if (found != entries_.end()) entries_.erase(found);
    }
    bool Empty() const { return entries_.empty(); }
    // Walk by index, re-reading the size each step: a handler may add or remove entries meanwhile.
    size_t Size() const { return entries_.size(); }
    Handler* At(size_t index) const { return entries_[index].handler; }
    // The operation the handler at `index` belongs to; null for the session's own.
    const FTPOperation* OperationAt(size_t index) const { return entries_[index].operation; }

private:
    struct Entry {
        Handler* handler;
        const FTPOperation* operation;
    };
    std::vector<Entry> entries_;
};

// Registers an operation as a handler when constructed and removes it when destroyed, on every path out
// of a scope.
template <class Handler>
class HandlerRegistration {
public:
    template <class Operation>
    HandlerRegistration(CallbackHandlerList<Handler>& list, Operation* operation) : list_(list), handler_(operation) {
        list_.Add(operation, operation);
    }
    ~HandlerRegistration() { list_.Remove(handler_); }
    HandlerRegistration(const HandlerRegistration&) = delete;
    HandlerRegistration& operator=(const HandlerRegistration&) = delete;

private:
    CallbackHandlerList<Handler>& list_;
    Handler* handler_;
};

}  // namespace KavriWirna
