// An object whose owner is being deleted lives until the owner's destructor releases it, even
// when a root reference to it (a callback's hold on its bus, on the notification thread) goes
// first: otherwise that root deletes it and the owner's member then releases freed memory.
#include "pal/lifetime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using pelm::vorl::base;
using pelm::vorl::reference;

struct child : base {
    explicit child(std::vector<std::string>* log) : log(log) {}
    virtual ~child() { log->push_back("child deleted"); }
    std::vector<std::string>* log;
};

// Like a system: its destructor first does work that lets other references go (joining its
// thread), then its members release what it owns.
struct owner : base {
    owner(std::vector<std::string>* log, std::function<void()> before_members)
        : log(log), before_members(std::move(before_members)), held(this) {}
    virtual ~owner() {
        before_members();
        log->push_back("owner releases its member");
    }
    std::vector<std::string>* log;
    std::function<void()> before_members;
    reference<child> held;
};

TEST(LifetimeDeletion, ARootReleasedDuringTheOwnersDeletionDeletesNothing) {
    std::vector<std::string> log;
    auto* kid = new child(&log);
    reference<child> callback_hold;
    callback_hold = kid;
    reference<owner> root;
    root = new owner(&log, [&] {
        callback_hold.reset();
        log.push_back("root released");
    });
    root->held = kid;
    root.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"root released", "owner releases its member",
                                             "child deleted"}));
}

TEST(LifetimeDeletion, AnUnownedRootStillDeletesAtOnce) {
    std::vector<std::string> log;
    reference<child> only;
    only = new child(&log);
    only.reset();
    EXPECT_EQ(log, std::vector<std::string>{"child deleted"});
}

} // namespace
