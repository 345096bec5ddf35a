// Kernel objects: reference counting frees exactly once, checked downcasts, and the value and
// collection classes of property tables.
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSCollectionIterator.h"
#include "platform/kernel/OSData.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSSet.h"
#include "platform/kernel/OSString.h"
#include "platform/kernel/OSSymbol.h"

#include <gtest/gtest.h>

namespace {

// Counts how often it was freed.
class Tracked : public OSObject {
    OSDeclareDefaultStructors(Tracked)

public:
    // Points at the test's counter. It must be set before the last release, because free() writes
    // through it, and the counter must outlive the object.
    int* frees = nullptr;

protected:
    void free() override {
        // Counts before calling the base free(), which ends the object that holds this pointer.
        ++*frees;
        OSObject::free();
    }
};

OSDefineMetaClassAndStructors(Tracked, OSObject)

    Tracked* tracked(int* frees) {
    auto* object = new Tracked;
    object->frees = frees;
    return object;
}

TEST(Objects, CollectionsHoldReferencesAndFreeOnce) {
    int frees = 0;
    Tracked* a = tracked(&frees);
    OSArray* array = OSArray::withCapacity(1);
    OSDictionary* dict = OSDictionary::withCapacity(1);
    OSSet* set = OSSet::withCapacity(1);
    array->setObject(a);
    dict->setObject("a", a);
    set->setObject(a);
    set->setObject(a);
    // One reference from creation plus one each from the array, the dictionary and the set makes
    // 4. The second setObject on the set finds the object already there and adds none.
    EXPECT_EQ(a->getRetainCount(), 4);
    a->release();
    array->release();
    dict->removeObject("a");
    // The creator, the array and the dictionary have let go, so 4 - 3 = 1: the set's reference
    // still keeps the object alive.
    EXPECT_EQ(frees, 0);
    set->release();
    EXPECT_EQ(frees, 1);
    dict->release();
}

TEST(Objects, DynamicCastAndClassNames) {
    OSString* s = OSString::withCString("x");
    OSObject* o = s;
    EXPECT_EQ(OSDynamicCast(OSString, o), s);
    EXPECT_EQ(OSDynamicCast(OSNumber, o), nullptr);
    EXPECT_EQ(OSDynamicCast(OSString, static_cast<OSObject*>(nullptr)), nullptr);
    EXPECT_TRUE(o->metaCast("OSString"));
    EXPECT_TRUE(o->metaCast("OSObject"));
    EXPECT_FALSE(o->metaCast("OSNumber"));
    EXPECT_STREQ(o->getMetaClass()->getClassName(), "OSString");
    const OSSymbol* sym = OSSymbol::withCString("x");
    // A symbol is also a string, so the cast by class name succeeds and a plain string with the
    // same text compares equal to it.
    EXPECT_TRUE(sym->metaCast("OSString"));
    EXPECT_TRUE(s->isEqualTo(sym));
    sym->release();
    s->release();
}

TEST(Objects, NumbersKeepTheirWidth) {
    // The value is cut to 8 bits: 0x1FF becomes 0xFF. Adding 1 then gives 0x100, which wraps to 0
    // in the same width.
    OSNumber* n = OSNumber::withNumber(0x1FF, 8);
    EXPECT_EQ(n->unsigned64BitValue(), 0xFFu);
    n->addValue(1);
    EXPECT_EQ(n->unsigned8BitValue(), 0u);
    EXPECT_EQ(n->numberOfBytes(), 1u);
    OSNumber* m = OSNumber::withNumber(0xFF, 32);
    n->setValue(0xFF);
    // Equality looks at the value and not the width: 0xFF in 8 bits equals 0xFF in 32.
    EXPECT_TRUE(n->isEqualTo(m));
    EXPECT_EQ(OSNumber::withNumber(1, 0), nullptr);
    EXPECT_EQ(OSNumber::withNumber(1, 65), nullptr);
    n->release();
    m->release();
}

TEST(Objects, DataBoundsAndEquality) {
    const char bytes[] = {1, 2, 3, 4};
    OSData* d = OSData::withBytes(bytes, 4);
    EXPECT_EQ(d->getLength(), 4u);
    // Offset 2 plus length 2 ends exactly at the 4 bytes held and is allowed; offset 3 plus 2
    // would reach 5 and gives null.
    EXPECT_NE(d->getBytesNoCopy(2, 2), nullptr);
    EXPECT_EQ(d->getBytesNoCopy(3, 2), nullptr);
    EXPECT_TRUE(d->isEqualTo(bytes, 4));
    d->appendBytes(bytes, 2);
    EXPECT_FALSE(d->isEqualTo(bytes, 4));
    EXPECT_EQ(OSData::withBytes(nullptr, 3), nullptr);
    d->release();
}

TEST(Objects, DictionaryReplacesKeepsOrderAndCompares) {
    OSDictionary* d = OSDictionary::withCapacity(2);
    OSString* one = OSString::withCString("one");
    OSString* two = OSString::withCString("two");
    d->setObject("b", one);
    d->setObject("a", two);
    // Setting an existing key replaces its value but keeps its place, so the count stays 2 and "b"
    // is still key 0.
    d->setObject("b", two);
    EXPECT_EQ(d->getCount(), 2u);
    EXPECT_EQ(d->getObject("b"), two);
    EXPECT_TRUE(d->getKey(0)->isEqualTo("b"));
    EXPECT_FALSE(d->setObject("c", nullptr));
    OSDictionary* copy = OSDictionary::withDictionary(d);
    EXPECT_TRUE(copy->isEqualTo(d));
    // Changes the copy alone: the original must still map "a" to two, which shows that the copy
    // has its own table of entries.
    copy->setObject("a", one);
    EXPECT_FALSE(copy->isEqualTo(d));
    EXPECT_EQ(d->getObject("a"), two);

    OSCollectionIterator* keys = OSCollectionIterator::withCollection(d);
    // Removed after the iterator was made. The iterator still yields "b" and then "a", the keys as
    // they stood when it was created.
    d->removeObject("b");
    std::vector<std::string> seen;
    while (OSObject* key = keys->getNextObject())
        seen.push_back(static_cast<OSString*>(key)->getCStringNoCopy());
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
    keys->release();
    copy->release();
    d->release();
    one->release();
    two->release();
}

TEST(Objects, BooleansAreSharedAndNeverFreed) {
    EXPECT_EQ(OSBoolean::withBoolean(true), kOSBooleanTrue);
    // This many unmatched releases would free an ordinary object. The equal number of retains
    // below evens them out again.
    for (int i = 0; i < 100; ++i)
        kOSBooleanFalse->release();
    EXPECT_TRUE(kOSBooleanFalse->isFalse());
    for (int i = 0; i < 100; ++i)
        kOSBooleanFalse->retain();
}

TEST(Objects, ArrayInsertsAndReplacesByIndex) {
    OSString* a = OSString::withCString("a");
    OSString* b = OSString::withCString("b");
    OSArray* array = OSArray::withCapacity(2);
    EXPECT_TRUE(array->setObject(a));
    // Inserting at index 0 moves a to index 1. Index 5 lies past the end of the two elements, so
    // the next insert is refused and the array stays as it is.
    EXPECT_TRUE(array->setObject(0u, b));
    EXPECT_FALSE(array->setObject(5u, b));
    EXPECT_EQ(array->getObject(0), b);
    EXPECT_EQ(array->getObject(2), nullptr);
    EXPECT_TRUE(array->replaceObject(1, b));
    // Both slots now hold b, so the search must begin at the given index: from 1 it answers 1, not
    // 0.
    EXPECT_EQ(array->getNextIndexOfObject(b, 1), 1u);
    array->release();
    a->release();
    b->release();
}

} // namespace

namespace {

// A driver-like class whose constructor leaves its fields alone.
class Uninitialised : public OSObject {
    OSDeclareDefaultStructors(Uninitialised)

public:
    // Read by the test before anything is stored here, so the zeros have to come from the
    // allocation itself.
    uint32_t words[64];
};

OSDefineMetaClassAndStructors(Uninitialised, OSObject)

} // namespace

TEST(Objects, NewObjectsStartZeroFilledEvenInReusedMemory) {
    for (int round = 0; round < 8; ++round) {
        auto* object = new Uninitialised;
        for (uint32_t word : object->words)
            ASSERT_EQ(word, 0u) << "round " << round;
        // Leaves a non-zero pattern behind, so that a later round given the same memory would see
        // it if the allocation did not clear the block.
        for (uint32_t& word : object->words)
            word = 0xDEADBEEF;
        object->release();
    }
}
