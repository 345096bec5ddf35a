// The bundle's property list as the loader reads it, and the reader's refusals of malformed
// property lists.
#include "kext/loader/PlistReader.h"
#include "kext/testing/DriverTestAccess.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSData.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using olbin::driver::PlistReader;

// A missing key and a value that is not a string both come back as "", so comparing with a
// non-empty literal also fails when the entry is absent. The dictionary is dereferenced at once,
// so callers check it for null first. The returned string is a copy and does not depend on the
// dictionary staying alive.
std::string StringOf(const OSDictionary* dict, const char* key) {
    const OSString* s = OSDynamicCast(OSString, dict->getObject(key));
    return s == nullptr ? "" : s->getCStringNoCopy();
}

class BundleTest : public ::testing::Test {
protected:
    // The fixture owns the object read_file returns, while personalities is borrowed from inside
    // it and is not released separately. A root that is no dictionary also leaves bundle null.
    void SetUp() override {
        std::string error;
        bundle = OSDynamicCast(OSDictionary, PlistReader::read_file(OLBIN_DRIVER_PLIST, &error));
        ASSERT_NE(bundle, nullptr) << error;
        personalities = OSDynamicCast(OSDictionary, bundle->getObject("IOKitPersonalities"));
        ASSERT_NE(personalities, nullptr);
    }
    void TearDown() override {
        // TearDown still runs after a fatal failure in SetUp, so bundle can be null here.
        if (bundle != nullptr) {
            bundle->release();
        }
    }
    OSDictionary* bundle = nullptr;
    OSDictionary* personalities = nullptr;
};

TEST_F(BundleTest, IdentifiesTheDriver) {
    EXPECT_EQ(StringOf(bundle, "CFBundleIdentifier"), "qz.hollenwerk.driver.OlbinFirewire");
    EXPECT_EQ(StringOf(bundle, "CFBundleExecutable"), "OlbinFirewire");
}

TEST_F(BundleTest, BusManagerPersonalityNeedsNoFireWireDevice) {
    const OSDictionary* manager =
        OSDynamicCast(OSDictionary, personalities->getObject("OlbinFirewire"));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(StringOf(manager, "IOClass"), "OlbinFirewire");
    EXPECT_EQ(StringOf(manager, "IOProviderClass"), "IOResources");
    EXPECT_EQ(StringOf(manager, "IOUserClientClass"), "OlbinFirewireUserClient");
    EXPECT_FALSE(StringOf(manager, "PELMVendorVersionString").empty());
}

TEST_F(BundleTest, EveryModelHasAUnitPersonalityWithProductInfo) {
    int models = 0;
    // The loop gives up each key of the snapshot itself. The release comes after the lookup that
    // needs the key; p belongs to the personalities dictionary and stays valid.
    for (OSObject* key : personalities->copyIterationSnapshot()) {
        const OSDictionary* p =
            OSDynamicCast(OSDictionary, personalities->getObject(OSDynamicCast(OSString, key)));
        key->release();
        ASSERT_NE(p, nullptr);
        if (StringOf(p, "IOClass") != "OlbinFirewireAudio") {
            continue;
        }
        EXPECT_EQ(StringOf(p, "IOProviderClass"), "IOFireWireUnit");
        // The vendor is checked before ProductInfo is looked for, so the family-wide personality
        // has to carry the right Vendor_ID as well.
        const OSNumber* vendor = OSDynamicCast(OSNumber, p->getObject("Vendor_ID"));
        ASSERT_NE(vendor, nullptr);
        EXPECT_EQ(vendor->unsigned32BitValue(), pelm::vorl::kDeviceVendorId);
        const OSDictionary* info = OSDynamicCast(OSDictionary, p->getObject("ProductInfo"));
        if (info == nullptr) {
            continue; // the family-wide personality: the probe decides
        }
        ++models;
        for (const char* field : {"Product Name", "Short Name", "Manufacturer"}) {
            const std::string value = StringOf(info, field);
            EXPECT_FALSE(value.empty()) << field;
            EXPECT_LE(value.size(), 63u) << field;
        }
    }
    // The exact count catches a model that lost its ProductInfo: the loop would skip it as
    // family-wide and the total would drop to 10. Adding a model to the property list means
    // raising this number.
    EXPECT_EQ(models, 11);
}

// `depth` arrays nested in each other.
std::string Nested(int depth) {
    std::string text = "<plist>";
    for (int i = 0; i < depth; ++i) {
        text += "<array>";
    }
    // Nested(2) gives <plist><array><array></array></array></plist>; a depth of 0 gives the same
    // text as the "empty" case.
    for (int i = 0; i < depth; ++i) {
        text += "</array>";
    }
    return text + "</plist>";
}

struct PlistCase {
    const char* name;
    std::string text;
    const char* error_part; // null: accepted
};

class PlistReaderTest : public ::testing::TestWithParam<PlistCase> {};

// A refusal must both return null and explain itself, and error_part has to occur somewhere in the
// message, so the surrounding wording is free to change. An accepted object is released before the
// machine shuts down.
TEST_P(PlistReaderTest, ReadsOrRefusesWithAPlace) {
    const PlistCase& c = GetParam();
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope(machine);
    std::string error;
    OSObject* object = PlistReader::read_text(c.text, &error);
    if (c.error_part == nullptr) {
        ASSERT_NE(object, nullptr) << error;
        object->release();
    } else {
        EXPECT_EQ(object, nullptr);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
    machine.shutdown();
}

// The huge integer is all digits but far above the 64-bit range, so it must be refused rather than
// wrapped. The depths 30 and 40 bracket the reader's nesting limit without fixing its exact value.
INSTANTIATE_TEST_SUITE_P(
    Documents, PlistReaderTest,
    ::testing::Values(
        PlistCase{"allTypes",
                  "<plist><dict><key>s</key><string>x</string><key>n</key><integer>-5</integer>"
                  "<key>t</key><true/><key>a</key><array><false/></array>"
                  "<key>d</key><data>AAEC</data></dict></plist>",
                  nullptr},
        PlistCase{"notXml", "<plist><dict>", "cannot be read as XML"},
        PlistCase{"noPlistRoot", "<dict/>", "no <plist> root"},
        PlistCase{"empty", "<plist></plist>", "empty property list"},
        PlistCase{"valueWithoutKey", "<plist><dict><string>x</string></dict></plist>",
                  "expected <key>"},
        PlistCase{"keyWithoutValue", "<plist><dict><key>k</key></dict></plist>", "has no value"},
        PlistCase{"badInteger", "<plist><integer>12x</integer></plist>", "malformed integer"},
        PlistCase{"hugeInteger", "<plist><integer>99999999999999999999999</integer></plist>",
                  "malformed integer"},
        PlistCase{"badData", "<plist><data>@@</data></plist>", "malformed <data>"},
        PlistCase{"real", "<plist><real>1.5</real></plist>", "unsupported element <real>"},
        PlistCase{"tooDeep", Nested(40), "nested too deeply"},
        PlistCase{"deepEnough", Nested(30), nullptr}),
    [](const auto& info) { return info.param.name; });

} // namespace
