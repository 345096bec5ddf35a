// The online database document: what is read from it, and what is refused.
#include "ohci/OhciDatabaseParser.h"

#include <gtest/gtest.h>

namespace
{
using namespace fwi;

// Null for both message streams, used where a test looks at the result and the records alone. The
// printing test passes real files instead, output first and errors second.
const OhciParseMessages quiet{nullptr, nullptr};

// The controllers go in as raw XML, so a caller writes markup characters in their escaped form, as
// "&amp;".
std::string document(const std::string& controllers)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ohci1394devices>" + controllers + "</ohci1394devices>\n";
}

TEST(OhciDatabaseDocument, ReadsEveryFieldOfEveryController)
{
    std::vector<OHCI1394_DEV_INFO> records;
    // The input also carries things to pass over: an unknown element between the controllers and
    // an attribute on the second one. Neither may add a record or stop the parse, hence exactly
    // two records.
    ASSERT_EQ(parseOhciDatabase(document("<controller><vendorid>1106</vendorid><deviceid>3040</deviceid>"
                                         "<vendorname>VIA</vendorname><chipset>VT6306</chipset><maxtx>8</maxtx>"
                                         "<maxrx>4</maxrx><notes>Fine &amp; good</notes><maxspeed>400</maxspeed>"
                                         "<support>1</support></controller>"
                                         "<other/><controller attribute=\"x\"><vendorid>104c</vendorid></controller>"),
                                records, quiet),
              OhciParseResult::ok);
    ASSERT_EQ(records.size(), 2u);
    const auto& first = records[0];
    EXPECT_EQ(fieldText(first.vendorId), "1106");
    EXPECT_EQ(fieldText(first.deviceId), "3040");
    EXPECT_EQ(fieldText(first.vendorName), "VIA");
    EXPECT_EQ(fieldText(first.chipset), "VT6306");
    EXPECT_EQ(fieldText(first.maxtx), "8");
    EXPECT_EQ(fieldText(first.maxrx), "4");
    EXPECT_EQ(fieldText(first.notes), "Fine & good");
    EXPECT_EQ(first.maxspeed, 400);
    EXPECT_EQ(first.support, 1);
    EXPECT_EQ(fieldText(records[1].vendorId), "104c");
    EXPECT_EQ(records[1].support, ohciNotCompatible); // no "support" element
}

// Ids from the document must end up in the form the scan gives, without prefix or leading zeros
// and in lower case, or a text comparison of the two would miss: "00CD" becomes "cd". Twelve
// digits are fine as long as the value is small, and an id that is not hex, like "zz", stays as it
// is.
TEST(OhciDatabaseDocument, IdsAreStoredAsTheScanWritesThem)
{
    std::vector<OHCI1394_DEV_INFO> records;
    ASSERT_EQ(parseOhciDatabase(document("<controller><vendorid>0x1033</vendorid><deviceid>00CD</deviceid></controller>"
                                         "<controller><vendorid>000000001033</vendorid><deviceid>zz</deviceid></controller>"),
                                records, quiet),
              OhciParseResult::ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(fieldText(records[0].vendorId), "1033");
    EXPECT_EQ(fieldText(records[0].deviceId), "cd");
    EXPECT_EQ(fieldText(records[1].vendorId), "1033");
    EXPECT_EQ(fieldText(records[1].deviceId), "zz");
}

TEST(OhciDatabaseDocument, NumbersReadAsDecimalWithZeroForJunk)
{
    struct Case
    {
        const char* text;
        std::int32_t value;
    };
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "12abc"
    // gives 12. A number beyond 32 bits gives 0, not the largest value.
    for (const auto& [text, value] : {Case{"2", 2}, Case{" 800", 800}, Case{"12abc", 12}, Case{"-1", -1},
                                      Case{"+7", 7}, Case{"abc", 0}, Case{"99999999999", 0}})
    {
        std::vector<OHCI1394_DEV_INFO> records;
        ASSERT_EQ(parseOhciDatabase(document(std::string("<controller><support>") + text + "</support></controller>"),
                                    records, quiet),
                  OhciParseResult::ok);
        EXPECT_EQ(records.at(0).support, value) << text;
    }
}

// The expected lengths are the most text each field holds: 63 bytes of chipset, 255 of notes, 8 of
// maxtx and 79 of vendorName.
TEST(OhciDatabaseDocument, LongTextsAreCutAndTerminated)
{
    std::vector<OHCI1394_DEV_INFO> records;
    // 63 bytes of chipset keep "é" whole only when it fits: 62 ASCII bytes then a two-byte
    // sequence would end at byte 64, so it is dropped.
    const std::string chipset = std::string(62, 'c') + "\xC3\xA9" + "tail";
    ASSERT_EQ(parseOhciDatabase(document("<controller><chipset>" + chipset + "</chipset><notes>" + std::string(400, 'n')
                                         + "</notes><maxtx>123456789012</maxtx><vendorname>"
                                         + std::string(100, 'v') + "</vendorname></controller>"),
                                records, quiet),
              OhciParseResult::ok);
    const auto& record = records.at(0);
    // Nothing from "tail" moves up into the byte left free by the dropped character: the text ends
    // at the cut.
    EXPECT_EQ(fieldText(record.chipset), std::string(62, 'c'));
    EXPECT_EQ(fieldText(record.notes), std::string(255, 'n'));
    // maxtx is kept as text, so a long number loses its last digits instead of turning into 0 as
    // support does.
    EXPECT_EQ(fieldText(record.maxtx), "12345678");
    EXPECT_EQ(fieldText(record.vendorName), std::string(79, 'v'));
}

TEST(OhciDatabaseDocument, RefusedDocumentsLeaveNoRecords)
{
    struct Case
    {
        const char* name;
        std::string text;
        OhciParseResult result;
    };
    // wrongType is for a well-formed document with another root element. The rest give notParsed,
    // including the two whose root is right but which refer to something outside the document: one
    // such reference refuses the whole document, even though the other fields could be read.
    const Case cases[] = {
        {"wrongRoot", "<devices><controller><vendorid>1106</vendorid></controller></devices>",
         OhciParseResult::wrongType},
        {"notXml", "<html><body>Not found", OhciParseResult::notParsed},
        {"emptyText", "", OhciParseResult::notParsed},
        {"onlyProlog", "<?xml version=\"1.0\"?>", OhciParseResult::notParsed},
        {"externalEntity",
         "<?xml version=\"1.0\"?><!DOCTYPE ohci1394devices [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"
         "<ohci1394devices><controller><vendorid>1106</vendorid><deviceid>3040</deviceid>"
         "<notes>&secret;</notes></controller></ohci1394devices>",
         OhciParseResult::notParsed},
        {"externalDtd",
         "<?xml version=\"1.0\"?><!DOCTYPE ohci1394devices SYSTEM \"http://127.0.0.1:1/x.dtd\">"
         "<ohci1394devices/>",
         OhciParseResult::notParsed},
    };
    for (const auto& test : cases)
    {
        // Starts with one record, so the check for an empty vector shows that a refusal clears
        // what the caller passed in, not merely that nothing was added.
        std::vector<OHCI1394_DEV_INFO> records(1);
        EXPECT_EQ(parseOhciDatabase(test.text, records, quiet), test.result) << test.name;
        EXPECT_TRUE(records.empty()) << test.name;
    }
}

// Builds a document whose entities each repeat the one before. With 3 levels and 2 copies, e0 is
// "lol", e1 is "&e0;&e0;" and e2 is "&e1;&e1;", so the notes' "&e2;" stands for 4 "lol"s, or
// copies^(levels - 1) in general. levels must be at least 1, since the notes refer to entity
// levels - 1.
std::string nestedEntities(int levels, int copies)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE ohci1394devices [\n<!ENTITY e0 \"lol\">\n";
    for (int level = 1; level < levels; ++level)
    {
        text += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int copy = 0; copy < copies; ++copy)
            text += "&e" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    text += "]>\n<ohci1394devices><controller><vendorid>1106</vendorid><deviceid>3040</deviceid><notes>&e"
          + std::to_string(levels - 1) + ";</notes></controller></ohci1394devices>\n";
    return text;
}

// The document itself is tiny, while its expanded notes would take about 3 GB, so a parser that
// expanded first and checked later would show up here as a very slow or failing test.
TEST(OhciDatabaseDocument, NestedEntitiesAreRefusedWithoutExpanding)
{
    std::vector<OHCI1394_DEV_INFO> records;
    // Ten levels of ten copies would expand to 10^9 "lol"s.
    EXPECT_EQ(parseOhciDatabase(nestedEntities(10, 10), records, quiet), OhciParseResult::notParsed);
    EXPECT_TRUE(records.empty());
}

TEST(OhciDatabaseDocument, ChipsetLinesAndRefusalsArePrinted)
{
    // One file per stream, so the test can tell what goes to the output from what goes to the
    // errors.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    std::vector<OHCI1394_DEV_INFO> records;
    // The tab and the 0x7f byte are control characters and each is printed as '?', which is why
    // the line below reads "VT?6306?".
    parseOhciDatabase(document("<controller><chipset>VT\t6306\x7f</chipset></controller>"), records, {out, err});
    parseOhciDatabase("<wrong/>", records, {out, err});
    parseOhciDatabase("junk", records, {out, err});
    // Reads a stream back from its start and closes it, so it may be called once per file. c is an
    // int because EOF has to differ from every byte value.
    const auto contents = [](std::FILE* file) {
        std::rewind(file);
        std::string text;
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(file);
        return text;
    };
    EXPECT_EQ(contents(out), " chipset: VT?6306?\n");
    // The first message ends without a newline, so the second follows on the same line. The order
    // is that of the two refused calls.
    EXPECT_EQ(contents(err), "document of the wrong typeDocument not parsed successfully. \n");
}
} // namespace
