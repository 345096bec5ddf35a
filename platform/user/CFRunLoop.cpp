/*
 * Offers the CFRunLoop C functions on top of olbin::user::RunLoop. A loop reference is the RunLoop
 * itself, while sources and observers are small wrapper objects around a shared inner object that
 * does the work. Creating one wraps the C callback in a lambda, and adding it passes the inner
 * object to the loop under a mode name. Functions that take a handle accept null and then do
 * nothing or return false or null.
 */
#include "platform/user/CFRunLoop.h"

#include <cmath>

using olbin::user::RunLoop;

const CFStringRef kCFRunLoopDefaultMode = CFSTR(olbin::user::kDefaultMode);
const CFStringRef kCFRunLoopCommonModes = CFSTR(olbin::user::kCommonModes);

namespace {

// A null mode stands for the default mode, and this holds for each function below that takes a
// mode.
std::string mode_name(CFRunLoopMode mode) {
    return mode == nullptr ? std::string(olbin::user::kDefaultMode) : mode->value;
}

} // namespace

CFRunLoopRef CFRunLoopGetCurrent() {
    return RunLoop::current();
}

void CFRunLoopRun() {
    RunLoop::current()->run();
}

int32_t CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                           Boolean returnAfterSourceHandled) {
    // An empty limit means no time limit. Infinity and NaN end up here as empty, while finite
    // values, including 0 and negative ones, are passed on unchanged.
    std::optional<double> limit;
    if (std::isfinite(seconds))
        limit = seconds;
    // The result is converted by number, so RunLoop's result values have to equal the codes that
    // CF callers compare against.
    return static_cast<int32_t>(
        RunLoop::current()->run_in_mode(mode_name(mode), limit, returnAfterSourceHandled));
}

void CFRunLoopStop(CFRunLoopRef loop) {
    if (loop != nullptr)
        loop->stop();
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
    if (loop != nullptr)
        loop->wake_up();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef loop) {
    return loop != nullptr && loop->is_waiting();
}

CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef loop) {
    if (loop == nullptr)
        return nullptr;
    // There may be no current mode, and the result is then null. Otherwise the caller gets a new
    // string and has to release it, as the Copy in the name says.
    auto mode = loop->current_mode();
    return mode ? CFStringCreateWithCString(nullptr, mode->c_str(), kCFStringEncodingUTF8)
                : nullptr;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order,
                                         CFRunLoopSourceContext* context) {
    // A source without a perform callback would have nothing to run, so none is created.
    if (context == nullptr || context->perform == nullptr)
        return nullptr;
    auto* source = new __CFRunLoopSource;
    // The callback and info are copied out, so the context struct need only live for this call.
    // Nothing here retains info, so it has to stay valid for as long as the source can fire.
    auto perform = context->perform;
    void* info = context->info;
    source->source =
        std::make_shared<olbin::user::RunLoopSource>(order, [perform, info] { perform(info); });
    return source;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    if (source != nullptr)
        source->source->signal();
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    // Acts on the inner source, so it takes effect wherever that source was added. The wrapper
    // stays allocated and can still be asked whether it is valid.
    if (source != nullptr)
        source->source->invalidate();
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    return source != nullptr && source->source->is_valid();
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    // The loop gets the inner source, not the wrapper, so removal and lookup must go through the
    // same inner object.
    if (loop != nullptr && source != nullptr)
        loop->add_source(source->source, mode_name(mode));
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    // Names a single mode, so a source added under several modes needs one call for each.
    if (loop != nullptr && source != nullptr)
        loop->remove_source(source->source, mode_name(mode));
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    return loop != nullptr && source != nullptr &&
           loop->contains_source(source->source, mode_name(mode));
}

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context) {
    // Only the callback is required; unlike for a source, the context may be null, and the
    // callback then receives a null info.
    if (callout == nullptr)
        return nullptr;
    // The wrapper is allocated before its inner observer because the lambda has to hand the
    // callback this very handle.
    auto* observer = new __CFRunLoopObserver;
    void* info = context != nullptr ? context->info : nullptr;
    // The activity mask is narrowed to 32 bits, and activities are converted by number in the
    // callback, so RunLoopActivity has to use the same bits as CFRunLoopActivity.
    observer->observer = std::make_shared<olbin::user::RunLoopObserver>(
        static_cast<uint32_t>(activities), repeats, order,
        [observer, callout, info](olbin::user::RunLoopActivity activity) {
            callout(observer, static_cast<CFRunLoopActivity>(activity), info);
        });
    return observer;
}

void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer) {
    if (observer != nullptr)
        observer->observer->invalidate();
}

void CFRunLoopAddObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode) {
    // Follows the same scheme as sources: the inner observer is registered, under one mode per
    // call.
    if (loop != nullptr && observer != nullptr)
        loop->add_observer(observer->observer, mode_name(mode));
}

void CFRunLoopRemoveObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode) {
    if (loop != nullptr && observer != nullptr)
        loop->remove_observer(observer->observer, mode_name(mode));
}
