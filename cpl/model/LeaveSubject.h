// A window's listener leaves its bus or device before the window's members are destroyed.
#pragma once

#include "pal/lifetime.h"

/** Removes listener from the object it is mounted on, if any, under base_lock. Called first in
    the destructor of every window that is a listener, while the members its callbacks use still
    exist: the model's notification thread may be about to call it. Any thread. */
template <class Listener>
void leaveSubject(Listener& listener)
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    if (auto subject = pelm::vorl::root_reference(listener.m_subject.get()))
        subject->remove_listener(&listener);
}
