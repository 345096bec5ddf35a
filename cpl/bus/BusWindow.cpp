/*
 * Hosts the bus pages as tabs and passes the attached bus on to them. When mounted, the window
 * registers its general and info pages as listeners of the same bus; the optional system page
 * works without one.
 */
#include "bus/BusWindow.h"

#include "mixer/ColourIds.h"
#include "settings/DefaultsHolder.h"

BusWindow::BusWindow()
{
    setName("Bus Window");
    tabs.setTabBarDepth(35);
    // The false leaves ownership with the window: the tab component must not delete pages that are
    // members here.
    tabs.addTab("Bus", findColour(::ColourIds::GlobalTabArea), &generalPage, false);
    if (readDefaultBool("showSystem"))
    {
        systemPage = std::make_unique<BusOhciCheckComponent>();
        tabs.addTab("System", findColour(::ColourIds::GlobalTabArea), systemPage.get(), false);
    }
    tabs.addTab("Info", findColour(::ColourIds::GlobalTabArea), &infoPage, false);
    tabs.getTabbedButtonBar().addChangeListener(this);
    addAndMakeVisible(tabs);
    lookAndFeelChanged();
}

BusWindow::~BusWindow()
{
    leaveSubject(*this);
    tabs.getTabbedButtonBar().removeChangeListener(this);
}

bool BusWindow::isListenerOf(const event_bus* bus) const
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    // The null test keeps a detached window from matching a null argument.
    return bus != nullptr && m_subject.get() == bus;
}

bool BusWindow::isUpdatePending() const
{
    return generalPage.isUpdatePending() || infoPage.isUpdatePending();
}

void BusWindow::mount(const pelm::vorl::reference<event_bus>& bus)
{
    // The base call comes first because the pages are registered through m_subject.
    bus_listener::mount(bus);
    if (m_subject.empty())
        return;
    m_subject->add_listener(&generalPage);
    m_subject->add_listener(&infoPage);
}

void BusWindow::lookAndFeelChanged()
{
    repaint();
    const auto background = findColour(::ColourIds::GlobalTabArea);
    for (int i = 0; i < tabs.getNumTabs(); ++i)
        tabs.setTabBackgroundColour(i, background);
    tabs.setColour(juce::TabbedComponent::outlineColourId, background);
}

void BusWindow::resized()
{
    tabs.setBounds(2, 31, getWidth() - 4, 129);
}
