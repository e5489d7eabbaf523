// The registered receivers of one kind of libcurl callback, in registration order, and the scoped
// registration that operations use while they run. Worker thread only.
#pragma once

#include <algorithm>
#include <vector>

namespace KavriWirna {

template <class Handler>
class CallbackHandlerList {
public:
    // Appends; duplicates are not checked.
    void Add(Handler* handler) { handlers_.push_back(handler); }
    // Erases the first entry equal to `handler`; no effect when absent.
    void Remove(Handler* handler) {
        auto found = std::find(handlers_.begin(), handlers_.end(), handler);
        if (found != handlers_.end()) handlers_.erase(found);
    }
    bool Empty() const { return handlers_.empty(); }
    // Walk by index, re-reading the size each step: a handler may add or remove entries meanwhile.
    size_t Size() const { return handlers_.size(); }
    Handler* At(size_t index) const { return handlers_[index]; }

private:
    std::vector<Handler*> handlers_;
};

// Adds a handler when constructed and removes it when destroyed, on every path out of a scope.
template <class Handler>
class HandlerRegistration {
public:
    HandlerRegistration(CallbackHandlerList<Handler>& list, Handler* handler) : list_(list), handler_(handler) {
        list_.Add(handler_);
    }
    ~HandlerRegistration() { list_.Remove(handler_); }
    HandlerRegistration(const HandlerRegistration&) = delete;
    HandlerRegistration& operator=(const HandlerRegistration&) = delete;

private:
    CallbackHandlerList<Handler>& list_;
    Handler* handler_;
};

}  // namespace KavriWirna
