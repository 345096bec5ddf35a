// The "System" tab: its controls, the report it shows through the dialog seam for fake sysfs
// trees and a server on 127.0.0.1, and saving the report.
#include "tests/cpl/ohci/FakeSysfs.h"
#include "tests/cpl/ohci/LocalHttpServer.h"

#include "bus/BusOhciCheckComponent.h"
#include "bus/BusWindow.h"
#include "bus/OhciReportFile.h"
#include "dialogs/Dialogs.h"
#include "mixer/ColourIds.h"
#include "look/PELMLookAndFeel.h"
#include "settings/BuiltInDefaults.h"
#include "settings/DefaultsHolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
using ohci_test::FakeSysfs;
using ohci_test::HttpResponse;
using ohci_test::LocalHttpServer;
using ohci_test::ohciController;

// JUCE's message manager for the whole test process (one test case runs per process). JUCE
// installs its X error handlers only in a program it counts as an application; without them
// the first X error of a window on Xvfb (which runs no window manager) ends the process.
struct JuceEnvironment : testing::Environment
{
    // The factory is set before the initialiser starts JUCE, because JUCE looks at whether this
    // pointer is set to decide that it runs as an application. The factory returns nullptr, so no
    // application object comes from it.
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // Shuts JUCE down while the test program is still running, not later during static
    // destruction.
    void TearDown() override { juce.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
// Registers during static initialisation, so the environment is in place before the tests run.
// GoogleTest owns the object and deletes it; nothing here may.
const auto* const environment = testing::AddGlobalTestEnvironment(new JuceEnvironment);

const juce::String reportTitle = "OHCI Controller Info";
const juce::String saveTitle = "Save OHCI Info to local file...";

// Answers the seam as a script says, and records what it was asked.
class ScriptedDialogs : public Dialogs::Handler
{
public:
    // Registers itself for its whole lifetime, so a test needs no setup call. The destructor
    // clears the handler again, otherwise the seam would keep a pointer to a dead object.
    ScriptedDialogs() { Dialogs::setHandler(this); }
    ~ScriptedDialogs() override { Dialogs::setHandler(nullptr); }

    // Tells the two kinds of box apart by the report field: an alert with a report text gets the
    // report answer, one without gets questionAnswer. The return value is the index of the pressed
    // button.
    int ask(const Dialogs::Alert& alert) override
    {
        alerts.push_back(alert);
        // The alert is already recorded at this point, and a set onReport takes precedence over
        // reportAnswer.
        if (alert.report.isNotEmpty() && onReport)
            return onReport(alert);
        return alert.report.isNotEmpty() ? reportAnswer : questionAnswer;
    }

    // Records the request and returns whatever the test put in chosen. Left alone, that is an
    // empty File, which stands for a cancelled chooser.
    juce::File choose(const Dialogs::FileRequest& request) override
    {
        requests.push_back(request);
        return chosen;
    }

    std::vector<Dialogs::Alert> alerts;
    std::vector<Dialogs::FileRequest> requests;
    int reportAnswer = 0;   // 0 "OK", 1 "Save to file"
    int questionAnswer = 0; // 0 "OK", 1 "Cancel"
    juce::File chosen;
    std::function<int(const Dialogs::Alert&)> onReport;
};

// Gives each test its own fake sysfs tree, resources folder, output folder and scripted dialogs.
// Pages and windows are locals of the test bodies, so they are gone before the fixture takes down
// the look-and-feel and the defaults they use.
class SystemPage : public testing::Test
{
protected:
    // The environment is set up here, before a test body can build a page. The no_proxy entry
    // makes requests to the local server go direct even where a proxy is configured.
    SystemPage()
    {
        ::setenv("no_proxy", "*", 1);
        ::setenv("OLBIN_CPL_SYSFS_ROOT", tree.root().c_str(), 1);
        // createTempFile only picks an unused name, so the folder has to be created separately.
        resources = juce::File::createTempFile("cpl-resources");
        resources.createDirectory();
        ::setenv("OLBIN_CPL_RESOURCES", resources.getFullPathName().toRawUTF8(), 1);
        output = juce::File::createTempFile("ohci-report");
        output.createDirectory();
        // Two controllers at rising PCI addresses: the VIA one is entry 1 in the reports, the NEC
        // one entry 2.
        tree.addPciDevice("0000:05:00.0", ohciController("1106", "3040"));
        tree.addPciDevice("0000:06:00.0", ohciController("1033", "00cd"));
    }

    ~SystemPage() override
    {
        // Both globals refer to members of this fixture, so they are cleared in the destructor
        // body, before the members themselves are destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        setDefaultsHolder(nullptr);
        ::unsetenv("OLBIN_CPL_SYSFS_ROOT");
        ::unsetenv("OLBIN_CPL_RESOURCES");
        resources.deleteRecursively();
        output.deleteRecursively();
    }

    // The defaults with these cpl.defs values, and the look-and-feel over them.
    void useDefaults(const juce::String& values = {})
    {
        // The values land unchanged inside the PROPERTIES element, so callers pass complete VALUE
        // elements, or nothing for an empty set.
        resources.getChildFile("cpl.defs")
            .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n");
        // The file is written before the holder gets its names, and the holder is filled and
        // installed before the look-and-feel is created over it. Keep this order when adding a
        // step.
        holder.setNames("cpl", "defs");
        writeBuiltInDefaults(*holder.getFallback());
        setDefaultsHolder(&holder);
        lookAndFeel = std::make_unique<PELMLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    }

    // Presses the button by calling its handler directly, so the dialogs have been answered when
    // this returns. Alerts are cleared first, which makes front() the report of this scan even
    // when a test scans twice; requests are not cleared and add up. It uses EXPECT because ASSERT
    // cannot be used in a function that returns a value, and gives an empty string when no box
    // appeared.
    juce::String scan(BusOhciCheckComponent& page)
    {
        dialogs.alerts.clear();
        page.buttonClicked(&page.getScanButton());
        EXPECT_FALSE(dialogs.alerts.empty());
        return dialogs.alerts.empty() ? juce::String() : dialogs.alerts.front().report;
    }

    FakeSysfs tree;
    juce::File resources;
    juce::File output;
    DefaultsHolder holder;
    std::unique_ptr<PELMLookAndFeel> lookAndFeel;
    // Declared last, so it is destroyed first and the handler is unregistered before the other
    // members go.
    ScriptedDialogs dialogs;
};

TEST_F(SystemPage, TabSitsBetweenBusAndInfoOnlyWhenShowSystemIsOn)
{
    useDefaults("<VALUE name=\"showSystem\" val=\"1\"/>\n");
    {
        // The inner scope destroys this window before the setting changes, so the two windows
        // never exist together.
        BusWindow window;
        EXPECT_EQ(window.getTabs().getTabNames(), juce::StringArray({"Bus", "System", "Info"}));
        ASSERT_NE(window.getSystemPage(), nullptr);
        EXPECT_EQ(window.getTabs().getTabContentComponent(1), window.getSystemPage());
    }
    // Changes the value in the live defaults instead of the file; the window built next has to
    // pick it up.
    getDefaultsHolder()->getDefaults()->setValue("showSystem", "0");
    BusWindow without;
    EXPECT_EQ(without.getTabs().getTabNames(), juce::StringArray({"Bus", "Info"}));
    EXPECT_EQ(without.getSystemPage(), nullptr);
}

TEST_F(SystemPage, ControlsAndTheirTexts)
{
    useDefaults();
    BusOhciCheckComponent page;
    EXPECT_EQ(page.getName(), "Bus OHCI Check");
    EXPECT_EQ(page.getScanButton().getButtonText(), "Scan now");
    EXPECT_EQ(page.getScanButton().getBounds().getTopLeft(), juce::Point<int>(25, 35));
    EXPECT_EQ(page.getScanButton().getHeight(), 24);
    EXPECT_EQ(page.getOnlineToggle().getName(), "Online");
    EXPECT_EQ(page.getOnlineToggle().getButtonText(), "Look online for latest info.");
    EXPECT_EQ(page.getOnlineToggle().getBounds().getTopLeft(), juce::Point<int>(135, 18));
    EXPECT_EQ(page.getVerboseToggle().getName(), "Verbose");
    EXPECT_EQ(page.getVerboseToggle().getButtonText(), "Show additional details.");
    EXPECT_EQ(page.getVerboseToggle().getBounds().getTopLeft(), juce::Point<int>(135, 55));
    EXPECT_GT(page.getVerboseToggle().getWidth(), 100); // fitted to its text
    EXPECT_FALSE(page.getOnlineToggle().getToggleState());
    EXPECT_FALSE(page.getVerboseToggle().getToggleState());
    EXPECT_EQ(page.getOnlineToggle().getTooltip(),
              "Search the online compatibility database. The built-in database will be used if your computer is "
              "not connected to the Internet.");
    // The expected text colour is computed from the tab area's background in the same
    // look-and-feel, so the check holds whatever colour the defaults give that area.
    const auto contrast = lookAndFeel->findColour(::ColourIds::GlobalTabArea).contrasting(1.0f);
    EXPECT_EQ(page.getOnlineToggle().findColour(juce::ToggleButton::textColourId), contrast);
    EXPECT_EQ(page.getVerboseToggle().findColour(juce::ToggleButton::textColourId), contrast);
}

TEST_F(SystemPage, ScanShowsBothControllersFromTheBuiltInTable)
{
    useDefaults();
    BusOhciCheckComponent page;
    const auto report = scan(page);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].title, reportTitle);
    EXPECT_EQ(dialogs.alerts[0].text, "");
    EXPECT_EQ(dialogs.alerts[0].buttons, juce::StringArray({"OK", "Save to file"}));
    // The line feed before the number ties the match to the start of an entry. Device id 3040
    // appears whole, while 00cd is printed without its leading zeros as cd.
    EXPECT_TRUE(report.contains("\n1:\n  Vendor : (1106) VIA Technologies\n  Chipset: (3040) VT6306")) << report;
    EXPECT_TRUE(report.contains("Limited driver support.\n  Notes  :  This controller has been verified")) << report;
    EXPECT_TRUE(report.contains("\n2:\n  Vendor : (1033) NEC Electronics\n  Chipset: (cd) D72870")) << report;
    EXPECT_TRUE(report.endsWith("\n\nDone."));
    EXPECT_TRUE(dialogs.requests.empty()); // "OK": nothing saved
}

TEST_F(SystemPage, VerboseReportStartsWithThisComputer)
{
    useDefaults();
    // The bytes C3 BC are the UTF-8 form of one letter. The hex escape ends by itself before the
    // l, which is no hex digit; a following letter from a to f would be swallowed.
    tree.writeFile("class/dmi/id/product_name", "Studio M\xC3\xBCller 3\n");
    BusOhciCheckComponent page;
    // No notification is needed: the scan has to read the toggle's state when it runs.
    page.getVerboseToggle().setToggleState(true, juce::dontSendNotification);
    const auto report = scan(page);
    EXPECT_TRUE(report.startsWith("OS: ")) << report;
    EXPECT_TRUE(report.contains(", kernel ")) << report;
    // Non-ASCII texts survive the joining.
    EXPECT_TRUE(report.contains(juce::String::fromUTF8("\nModel: Studio M\xC3\xBCller 3\nMachine: "))) << report;
    EXPECT_TRUE(report.contains("\n    Subsysten VendorId: 1043\n    Subsystem DeviceId: 81fe")) << report;
}

TEST_F(SystemPage, OnlineLookupUsesTheDefaultsHost)
{
    // The server gives the same answer to every request and describes only device 3040, with
    // support 1. The built-in table rates that controller as limited, so the "Compatible" text
    // below can only come from the fetched data.
    LocalHttpServer server([](const std::string&) {
        return HttpResponse{200,
                            "<ohci1394devices><controller><vendorid>1106</vendorid><deviceid>3040</deviceid>"
                            "<vendorname>VIA</vendorname><chipset>VT6306</chipset><maxspeed>400</maxspeed>"
                            "<support>1</support><notes>R\xC3\xA9vision B</notes></controller></ohci1394devices>",
                            {}, false, false};
    });
    useDefaults("<VALUE name=\"ohciDatabaseHost\" val=\"" + juce::String(server.host()) + "\"/>\n");
    BusOhciCheckComponent page;
    page.getOnlineToggle().setToggleState(true, juce::dontSendNotification);
    const auto report = scan(page);
    EXPECT_TRUE(report.contains("Support:  Compatible, no known issues.")) << report;
    EXPECT_TRUE(report.contains(juce::String::fromUTF8("Notes  :  R\xC3\xA9vision B"))) << report;
    // Three asterisks introduce the notice about an unavailable online source, so their absence
    // shows that the fetch succeeded.
    EXPECT_FALSE(report.contains("***")) << report;
    scan(page);
    EXPECT_EQ(server.requests(), 1); // the second scan within 659 s reuses the fetch
}

TEST_F(SystemPage, OnlineWithoutHostSaysSoAndListsTheBuiltInResults)
{
    useDefaults();
    BusOhciCheckComponent page;
    page.getOnlineToggle().setToggleState(true, juce::dontSendNotification);
    const auto report = scan(page);
    // The match runs on into "1:", which proves that the notice stands before the first entry and
    // that the list still follows it.
    EXPECT_TRUE(report.contains("\n\n*** The online data source is not available.\n\n1:")) << report;
    EXPECT_TRUE(report.contains("Limited driver support.")) << report;
}

struct SaveCase
{
    const char* name;
    const char* chosen;   // relative to the output folder
    const char* expected; // the file written, relative to the output folder
};

// Adds parameters through WithParamInterface because SystemPage already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class SystemPageSave : public SystemPage, public testing::WithParamInterface<SaveCase>
{
};

TEST_P(SystemPageSave, WritesTheReportWithTheTextEnding)
{
    useDefaults();
    BusOhciCheckComponent page;
    // Answer 1 presses "Save to file", which leads the page on to the file chooser.
    dialogs.reportAnswer = 1;
    dialogs.chosen = output.getChildFile(GetParam().chosen);
    const auto report = scan(page);
    // A fatal check, because the lines below index the first request.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, saveTitle);
    EXPECT_EQ(dialogs.requests[0].kind, Dialogs::FileRequest::Kind::saveFile);
    EXPECT_EQ(dialogs.requests[0].patterns, "*.txt");
    EXPECT_EQ(dialogs.requests[0].initial, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    const auto written = output.getChildFile(GetParam().expected);
    ASSERT_TRUE(written.existsAsFile()) << written.getFullPathName();
    juce::MemoryBlock bytes;
    written.loadFileAsData(bytes);
    EXPECT_EQ(bytes.toString(), report); // UTF-8, line feeds as they are, no byte-order mark
    // EF is the first byte of the UTF-8 byte-order mark. The cast matters where char is signed:
    // there the byte would read as a negative number and never equal 0xEF.
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xEF);
    EXPECT_EQ(dialogs.alerts.size(), 1u); // the report box only
}

// Only the exact ending .txt is kept. The comparison minds the case, so report.TXT becomes
// report.TXT.txt, and another ending is added to, not replaced: report.log becomes report.log.txt.
INSTANTIATE_TEST_SUITE_P(Names, SystemPageSave,
                         testing::Values(SaveCase{"plain", "report", "report.txt"},
                                         SaveCase{"alreadyText", "report.txt", "report.txt"},
                                         SaveCase{"upperCaseEnding", "report.TXT", "report.TXT.txt"},
                                         SaveCase{"otherEnding", "report.log", "report.log.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemPage, ExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
    useDefaults();
    BusOhciCheckComponent page;
    const auto existing = output.getChildFile("report.txt");
    existing.replaceWithText("old report");
    dialogs.reportAnswer = 1;
    // Chosen without the ending while report.txt exists, so the question appears only if the page
    // looks for the file after completing the name.
    dialogs.chosen = output.getChildFile("report");

    dialogs.questionAnswer = 1; // "Cancel"
    scan(page);
    // The first alert is the report box, the second the question about replacing the file.
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_EQ(dialogs.alerts[1].title, saveTitle);
    EXPECT_EQ(dialogs.alerts[1].text, existing.getFullPathName() + " already exists.\rDo you want to replace it?");
    EXPECT_EQ(dialogs.alerts[1].buttons, juce::StringArray({"OK", "Cancel"}));
    EXPECT_EQ(existing.loadFileAsString(), "old report");

    dialogs.questionAnswer = 0; // "OK"
    // The same choice with the other answer. The fresh report, not the old text, must now be in
    // the file.
    const auto report = scan(page);
    EXPECT_EQ(existing.loadFileAsString(), report);
}

TEST_F(SystemPage, UnwritableFolderIsReported)
{
    useDefaults();
    BusOhciCheckComponent page;
    // A folder inside a plain file cannot be made by anyone, root included.
    output.getChildFile("plain").replaceWithText("x");
    dialogs.reportAnswer = 1;
    dialogs.chosen = output.getChildFile("plain").getChildFile("report");
    scan(page);
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_EQ(dialogs.alerts[1].title, saveTitle);
    // The message names the completed path, plain/report.txt, not the name as chosen; the last
    // full stop ends the sentence.
    EXPECT_EQ(dialogs.alerts[1].text, "Could not write " + dialogs.chosen.getFullPathName() + ".txt.");
    EXPECT_EQ(dialogs.alerts[1].buttons, juce::StringArray({"OK"}));
}

TEST_F(SystemPage, CancelledChoiceWritesNothing)
{
    useDefaults();
    BusOhciCheckComponent page;
    dialogs.reportAnswer = 1;
    scan(page); // chosen stays File(): the user cancelled
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.alerts.size(), 1u);
    // The output folder starts empty, so a count of zero shows that not even an empty file was
    // left behind.
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(SystemPage, EditedBoxSavesTheUneditedReport)
{
    useDefaults();
    BusOhciCheckComponent page;
    dialogs.chosen = output.getChildFile("report");
    juce::String shown;
    // Builds the real alert window instead of just answering, so the text box can be read and
    // edited as a user would. Capturing shown by reference works because the callback runs inside
    // scan, while the variable is alive.
    dialogs.onReport = [&shown](const Dialogs::Alert& alert) {
        auto window = Dialogs::buildAlertWindow(alert);
        auto* box = dynamic_cast<juce::TextEditor*>(window->findChildWithID(Dialogs::reportBoxId));
        // Not fatal, since the lambda returns an int; the null check below keeps a missing box
        // from being dereferenced.
        EXPECT_NE(box, nullptr);
        if (box != nullptr)
        {
            shown = box->getText();
            EXPECT_TRUE(box->isMultiLine());
            box->setText("edited by the user");
        }
        return 1; // "Save to file"
    };
    // This is the report text handed to the dialog, which the edit in the box does not touch, so
    // both comparisons are against the unedited text.
    const auto report = scan(page);
    EXPECT_EQ(shown, report);
    EXPECT_EQ(output.getChildFile("report.txt").loadFileAsString(), report);
}
} // namespace
