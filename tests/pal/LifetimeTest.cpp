// Lifetime of model objects: the graphs the model builds (a bus listing devices that refer back
// to it, a system listing buses), each deletion happening once and only when no root reaches the
// object. Run under ASan, a deletion too early or twice shows as a use-after-free.
#include "pal/lifetime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using pelm::vorl::base;
using pelm::vorl::reference;
using pelm::vorl::root_reference;

// A model object: a parent reference and a child list, both owned by this object, as a device
// holds its bus and a bus its devices.
struct node : base {
    explicit node(std::vector<std::string>* log, std::string name)
        : log(log), name(std::move(name)), parent(this) {}
    virtual ~node() { log->push_back(name); }

    void add_child(node* child) {
        children.emplace_back(std::make_unique<reference<node>>(this));
        *children.back() = child;
        child->parent = this;
    }
    void drop_child(node* child) {
        for (auto it = children.begin(); it != children.end(); ++it)
            if ((*it)->get() == child) {
                children.erase(it);
                return;
            }
    }
    // A lookup: a root reference to a child.
    reference<node> find(const std::string& wanted) const {
        for (const auto& child : children)
            if ((*child)->name == wanted)
                return root_reference(child->get());
        return reference<node>();
    }

    std::vector<std::string>* log;
    std::string name;
    reference<node> parent;
    std::vector<std::unique_ptr<reference<node>>> children;
};

struct GraphCase {
    const char* name;
    // Builds the graph, drops references step by step and records deletions between steps
    // with `mark`; the result is compared with `expected`.
    std::function<void(std::vector<std::string>&, const std::function<void(const char*)>&)> run;
    std::vector<std::string> expected;
};

TEST(Lifetime, GraphsAreDeletedOnceWhenNoRootReachesThem) {
    const std::vector<GraphCase> cases = {
        {"two objects referring to each other go together when the root goes",
         [](auto& log, auto mark) {
             auto window = std::make_unique<reference<node>>();
             node* bus = new node(&log, "bus");
             *window = bus;
             bus->add_child(new node(&log, "device"));
             mark("built");
             window.reset();
         },
         {"built", "bus", "device"}},
        {"a device a window holds outlives its removal from the bus list",
         [](auto& log, auto mark) {
             reference<node> system_root;
             node* bus = new node(&log, "bus");
             system_root = bus;
             node* device = new node(&log, "device");
             bus->add_child(device);
             {
                 reference<node> window;
                 window = device;
                 bus->drop_child(device);
                 mark("dropped from list");
             }
             mark("window released");
         },
         {"dropped from list", "device", "window released", "bus"}},
        {"one detach of an owner registered twice leaves the object alive",
         [](auto& log, auto mark) {
             reference<node> root;
             node* bus = new node(&log, "bus");
             root = bus;
             node* device = new node(&log, "device");
             bus->add_child(device);
             {
                 reference<node> temporary(bus);
                 temporary = device;
             }
             mark("temporary released");
             bus->drop_child(device);
             mark("list entry released");
         },
         {"temporary released", "device", "list entry released", "bus"}},
        {"a bus deleted with its devices deletes each once",
         [](auto& log, auto mark) {
             reference<node> system_root;
             node* system = new node(&log, "system");
             system_root = system;
             node* bus = new node(&log, "bus");
             system->add_child(bus);
             bus->add_child(new node(&log, "device 1"));
             bus->add_child(new node(&log, "device 2"));
             system->drop_child(bus);
             mark("bus dropped");
         },
         {"bus", "device 1", "device 2", "bus dropped", "system"}},
        {"a lookup's copy is a root: the device outlives its bus",
         [](auto& log, auto mark) {
             auto system_root = std::make_unique<reference<node>>();
             node* bus = new node(&log, "bus");
             *system_root = bus;
             bus->add_child(new node(&log, "device"));
             reference<node> found = bus->find("device");
             system_root.reset();
             mark("bus released");
             EXPECT_EQ(found->name, "device");
             EXPECT_EQ(found->parent.get(), bus) << "the device still holds its bus";
         },
         {"bus released", "device", "bus"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        c.run(log, [&](const char* step) { log.push_back(step); });
        EXPECT_EQ(log, c.expected) << c.name;
    }
}

TEST(Lifetime, DetachOfAnUnregisteredOwnerRemovesNothingAndAnswersByReachability) {
    std::vector<std::string> log;
    reference<node> root;
    node* a = new node(&log, "a");
    root = a;
    node stranger(&log, "stranger");
    EXPECT_FALSE(a->_detach(&stranger));
    EXPECT_EQ(a->referrer_count(), 1u);
}

TEST(Lifetime, CopiesCarryTheOwnerAndAssignmentKeepsTheTargetsOwn) {
    std::vector<std::string> log;
    reference<node> root;
    node* bus = new node(&log, "bus");
    root = bus;
    node* device = new node(&log, "device");
    bus->add_child(device);
    const reference<node> copy = *bus->children.front();
    EXPECT_EQ(copy.owner(), bus);
    reference<node> member;
    member = copy;
    EXPECT_EQ(member.owner(), nullptr);
    EXPECT_EQ(device->referrer_count(), 3u); // the list, the copy and the member
}

} // namespace
