// The mixer settings file in its three forms, damaged files, and the write test's warning.
#include "tests/mixer/CaseName.h"

#include "mixer/EapProperties.h"
#include "mixer/EapPropertiesFile.h"
#include "tests/mixer/MixerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char* const kDescription =
    "<EAP_DESC><VER VERSION=\"1\"/><MIXERS NUM_MIXERS=\"1\"/></EAP_DESC>";

class SettingsFile : public testing::Test {
protected:
    SettingsFile()
    {
        // createTempFile only picks an unused name; the folder itself exists after
        // createDirectory.
        home = juce::File::createTempFile("mixer-home");
        home.createDirectory();
        previousHome = std::getenv("HOME");
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        // Has to match what setStorageParameters makes of "OlbinFirewire" and ".eap.settings",
        // which AFirstStartCreatesTheFolderAndAnEmptyFile compares. The settings folder is not
        // created here, so that test can see it being made.
        file = home.getChildFile(".OlbinFirewire").getChildFile("OlbinFirewire.eap.settings");
    }
    ~SettingsFile() override
    {
        // The singleton would outlive the test, so it is deleted here, while HOME still names the
        // temporary folder and before that folder goes. getInstance makes one first if the test
        // never asked for it.
        delete EapProperties::getInstance();
        setenv("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // The ASSERT inside returns from this helper alone; the calling test is marked as failed but
    // runs on.
    void writeBytes(const juce::MemoryBlock& bytes)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    }

    juce::File home;
    juce::String previousHome;
    juce::File file;
    // Members are built before the constructor body runs, so notices are recorded from the start
    // of a test. Log lines and alert boxes are kept in separate lists, and the tests check them
    // separately.
    RecordingNotices notices;
};

// Magic, count and pairs of the binary payload, as a file of the plain form holds them.
juce::MemoryBlock plainFile(int count, const std::vector<std::pair<const char*, const char*>>& pairs)
{
    juce::MemoryOutputStream out;
    out.write("PROP", 4);
    // The count goes in as given and is not checked against the pairs, so a test can promise more
    // than it writes: 3 with two pairs makes a file that ends early.
    out.writeInt(count);
    for (const auto& [key, value] : pairs) {
        // writeString ends the text with a zero byte, so an empty key still takes up one byte and
        // the value after it stays in step.
        out.writeString(key);
        out.writeString(value);
    }
    return out.getMemoryBlock();
}

struct FormCase {
    const char* name;
    int options;
    const char* magic;  // first four bytes of the file; "<?xm" for XML
};

// The plain binary form has no flag of its own: it is what options 0 gives.
const FormCase kForms[] = {
    {"XML", EapPropertiesFile::storeAsXML, "<?xm"},
    {"plain binary", 0, "PROP"},
    {"compressed binary", EapPropertiesFile::storeAsCompressedBinary, "CPRP"},
};

class SettingsForms : public SettingsFile, public testing::WithParamInterface<FormCase> {};

// Each form has to give back the values it was given, under its own four leading bytes, so that a
// form which silently fell back to another would fail.
TEST_P(SettingsForms, WriteAndReadBack)
{
    {
        // The scope destroys the writing object before the file is read, so the values checked
        // below come from disk and not from its memory.
        EapPropertiesFile props(file, -1, GetParam().options);
        props.setValue("version", "2");
        props.setValue("0a0b0c0001002002",
                       EapPropertiesFile::elementText(*juce::parseXML(kDescription)));
        // The two bytes c3 a9 are one accented letter in UTF-8; a form that stored text in a
        // narrower encoding would change it.
        props.setValue("plain", juce::String::fromUTF8("caf\xc3\xa9"));
        ASSERT_TRUE(props.save());
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), 4),
              GetParam().magic);

    EapPropertiesFile back(file, -1, GetParam().options);
    EXPECT_EQ(back.getValue("version"), "2");
    EXPECT_EQ(back.getValue("0A0B0C0001002002"), EapPropertiesFile::elementText(
                                                     *juce::parseXML(kDescription)))
        << "keys compare without regard to case";
    EXPECT_EQ(back.getValue("plain"), juce::String::fromUTF8("caf\xc3\xa9"));
    // Exactly three: the look-up in capitals above must find the stored key, not add a fourth.
    EXPECT_EQ(back.getAllProperties().size(), 3);
    EXPECT_TRUE(file.getSiblingFile(file.getFileName() + ".unreadable").exists() == false);
}

// gtest takes only letters, digits and underscores in a test name, so CaseName has to turn names
// such as "plain binary" into that form.
INSTANTIATE_TEST_SUITE_P(Forms, SettingsForms, testing::ValuesIn(kForms), CaseName());

// The elements are found by index, so the test relies on save keeping the order of the setValue
// calls: version is child 0, the description child 1.
TEST_F(SettingsFile, XmlKeepsDescriptionsAsChildElementsAndOtherValuesAsVal)
{
    {
        EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
        props.setValue("version", "2");
        props.setValue("0a0b0c0001002002",
                       EapPropertiesFile::elementText(*juce::parseXML(kDescription)));
        ASSERT_TRUE(props.save());
    }
    const auto root = juce::parseXML(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "PROPERTIES");
    const auto* version = root->getChildElement(0);
    EXPECT_EQ(version->getStringAttribute("name"), "version");
    EXPECT_EQ(version->getStringAttribute("val"), "2");
    const auto* device = root->getChildElement(1);
    // A description is nested as an element, so it must not appear a second time as escaped text
    // in val.
    EXPECT_FALSE(device->hasAttribute("val"));
    ASSERT_NE(device->getChildByName("EAP_DESC"), nullptr);
}

TEST_F(SettingsFile, APlainFileShorterThanItsCountLoadsThePairsItHas)
{
    // Three pairs promised, two present: the count is an upper limit, and running out of data
    // early is not treated as damage, so no log line appears.
    writeBytes(plainFile(3, {{"a", "1"}, {"b", "2"}}));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getAllProperties().size(), 2);
    EXPECT_EQ(props.getValue("b"), "2");
    EXPECT_TRUE(notices.lines.empty());
}

TEST_F(SettingsFile, APairWithAnEmptyKeyIsSkipped)
{
    // The reader has to consume the value "lost" along with its empty key; otherwise it would take
    // "lost" for the next key and "kept" for its value.
    writeBytes(plainFile(2, {{"", "lost"}, {"kept", "1"}}));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getAllProperties().size(), 1);
    EXPECT_EQ(props.getValue("kept"), "1");
}

TEST_F(SettingsFile, ATruncatedCompressedFileLoadsWhatCameBeforeTheCut)
{
    {
        EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsCompressedBinary);
        // Pair i has a value of i letters, so a value cut short can be told from a whole one. Key
        // 0 has an empty value.
        for (int i = 0; i < 200; ++i)
            props.setValue("key" + juce::String(i), juce::String::repeatedString("v", i));
        ASSERT_TRUE(props.save());
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // Half the bytes keep the leading magic but end inside the compressed data.
    bytes.setSize(bytes.getSize() / 2);
    writeBytes(bytes);
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsCompressedBinary);
    const int loaded = props.getAllProperties().size();
    EXPECT_LT(loaded, 200);
    // How many pairs survive depends on the compressor, so the number is left open. Those that
    // load must be the first ones in order, each with its full length.
    for (int i = 0; i < loaded; ++i)
        EXPECT_EQ(props.getValue("key" + juce::String(i)), juce::String::repeatedString("v", i));
}

struct UnreadableCase {
    const char* name;
    const char* text;
};

// The rows fail at different points: XML that breaks off inside a tag, well-formed XML with the
// wrong root, text in none of the forms, and a file shorter than the four bytes that tell the
// forms apart.
const UnreadableCase kUnreadable[] = {
    {"truncated XML", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"version\" val"},
    {"another root", "<?xml version=\"1.0\"?><SETTINGS/>"},
    {"not XML", "just some text"},
    {"too short for a magic", "PR"},
};

class UnreadableSettings : public SettingsFile,
                           public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSettings, AreKeptAsideWithALogLineAndNotOverwritten)
{
    const juce::String text(GetParam().text);
    writeBytes(juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getAllProperties().size(), 0);
    const juce::File aside = file.getSiblingFile("OlbinFirewire.eap.settings.unreadable");
    EXPECT_EQ(aside.loadFileAsString(), text);
    ASSERT_EQ(notices.lines.size(), 1u);
    EXPECT_NE(notices.lines[0].find("kept as"), std::string::npos);
    // Once the bad file is kept aside, the object must still save to the normal path, and that
    // save must leave the copy alone.
    props.setValue("version", "2");
    ASSERT_TRUE(props.save());
    EXPECT_EQ(aside.loadFileAsString(), text);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableSettings, testing::ValuesIn(kUnreadable),
                         CaseName());

// Both loads fail and log, but the second finds the aside name taken. The earliest copy wins, so a
// repeated failure cannot push out the first file.
TEST_F(SettingsFile, AnEarlierUnreadableFileIsNotReplaced)
{
    writeBytes(juce::MemoryBlock("first", 5));
    { EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML); }
    writeBytes(juce::MemoryBlock("second", 6));
    { EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML); }
    EXPECT_EQ(file.getSiblingFile("OlbinFirewire.eap.settings.unreadable").loadFileAsString(),
              "first");
    EXPECT_EQ(notices.lines.size(), 2u);
}

TEST_F(SettingsFile, AnEmptyFileIsAnEmptySet)
{
    writeBytes(juce::MemoryBlock());
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getAllProperties().size(), 0);
    EXPECT_TRUE(notices.lines.empty());
}

TEST_F(SettingsFile, AFirstStartCreatesTheFolderAndAnEmptyFile)
{
    auto* holder = EapProperties::getInstance();
    holder->setStorageParameters("OlbinFirewire", ".eap.settings", -1,
                                 EapPropertiesFile::storeAsXML);
    ASSERT_NE(holder->getUserSettings(), nullptr);
    EXPECT_EQ(holder->getUserSettings()->getFile(), file);
    // Asking for the warning makes no difference when the write succeeds: the file appears with an
    // empty root and no alert is recorded.
    EXPECT_TRUE(holder->testWriteAccess(true));
    const auto root = juce::parseXML(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "PROPERTIES");
    EXPECT_EQ(root->getNumChildElements(), 0);
    EXPECT_TRUE(notices.alerts.empty());
}

TEST_F(SettingsFile, AFailingWriteTestWarnsOnlyWhenAskedTo)
{
    file.createDirectory();  // a folder where the file should be: every save fails
    auto* holder = EapProperties::getInstance();
    holder->setStorageParameters("OlbinFirewire", ".eap.settings", -1,
                                 EapPropertiesFile::storeAsXML);
    // The same failure is tried twice. The silent call must leave the alert list empty, so the
    // single entry found later comes from the second call.
    EXPECT_FALSE(holder->testWriteAccess(false));
    EXPECT_TRUE(notices.alerts.empty());
    EXPECT_FALSE(holder->testWriteAccess(true));
    ASSERT_EQ(notices.alerts.size(), 1u);
    // An alert is recorded as one string, title and message parted by a bar.
    const std::string expected =
        "OlbinFirewire - Unable to save settings|An error occurred when trying to save the "
        "application's settings file...\n\nIn order to save and restore its settings, "
        "OlbinFirewire needs to be able to write to the following file:\n\n"
        + file.getFullPathName().toStdString()
        + "\n\nMake sure that this file isn't read-only, and that the disk isn't full."
          "\n\nDefaults will be used, but changes will not be saved.";
    EXPECT_EQ(notices.alerts[0], expected);
}

}  // namespace

namespace {

// The value is turned into text and parsed again. B's start tag is about a hundred characters
// long, so a writer that broke lines or indented here would add white space to "text" and fail the
// exact comparison.
TEST_F(SettingsFile, AValueWithTextBeforeAnElementKeepsBoth)
{
    const juce::String text = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"k\"><A>text<B "
                              "a1=\"1111111111\" a2=\"2222222222\" a3=\"3333333333\" "
                              "a4=\"4444444444\" a5=\"5555555555\" a6=\"6666666666\"><C/></B>"
                              "</A></VALUE></PROPERTIES>";
    writeBytes(juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    const auto value = juce::parseXML(props.getValue("k"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getAllSubText(), "text");
    ASSERT_NE(value->getChildByName("B"), nullptr);
    EXPECT_EQ(value->getChildByName("B")->getStringAttribute("a6"), "6666666666");
}

TEST_F(SettingsFile, ADocumentNestedDeeperThanAnyMixerDocumentIsUnreadable)
{
    // A hundred thousand elements are opened and none closed. A reader that called itself for each
    // level without a limit would run out of stack before it could report the file as unreadable.
    const juce::String text = "<PROPERTIES>" + juce::String::repeatedString("<a>", 100000);
    writeBytes(juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getAllProperties().size(), 0);
    EXPECT_TRUE(file.getSiblingFile("OlbinFirewire.eap.settings.unreadable").exists());
}

}  // namespace

namespace {

struct RefusedCase {
    const char* name;
    const char* text;
};

// A document type and a CDATA section are legal XML, yet the settings reader turns them down. A
// bare "<" in an attribute value is not well-formed, but a lenient parser might let it pass.
const RefusedCase kRefused[] = {
    {"document type with entities",
     "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaa\">]><PROPERTIES/>"},
    {"processing instruction inside the content",
     "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"a\"><?xil ve.0\"<?xml v</VALUE>"
     "</PROPERTIES>"},
    {"CDATA section", "<PROPERTIES><![CDATA[x]]></PROPERTIES>"},
    {"a \"<\" in an attribute value",
     "<PROPERTIES><VALUE name=\"<?xml versi\" val=\"2\"/></PROPERTIES>"},
};

class RefusedSettings : public SettingsFile, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, AreUnreadableAndKeptAside)
{
    const juce::String text(GetParam().text);
    writeBytes(juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getAllProperties().size(), 0);
    EXPECT_TRUE(file.getSiblingFile("OlbinFirewire.eap.settings.unreadable").exists());
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedSettings, testing::ValuesIn(kRefused),
                         CaseName());

// The counterpart to the refused cases: comments before the root and inside it are passed over,
// and the value next to one still loads.
TEST_F(SettingsFile, CommentsAndTheDeclarationAreFine)
{
    const juce::String text = "<?xml version=\"1.0\"?>\n<!-- kept by hand -->\n<PROPERTIES>"
                              "<!-- a note --><VALUE name=\"version\" val=\"2\"/></PROPERTIES>";
    writeBytes(juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    EapPropertiesFile props(file, -1, EapPropertiesFile::storeAsXML);
    EXPECT_EQ(props.getValue("version"), "2");
}

}  // namespace
