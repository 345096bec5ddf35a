#include "pal/lifetime.h"

#include <algorithm>

namespace pelm::vorl {

base s_root_base;

void base::_attach(base* referrer) {
    base_guard guard(this);
    m_referrers.push_back(referrer);
}

bool base::_detach(base* referrer) {
    base_guard guard(this);
    // Already being detached or deleted further up the stack: the outer call decides.
    if (m_detaching)
        return false;
    m_detaching = true;
    const auto it = std::find(m_referrers.begin(), m_referrers.end(), referrer);
    if (it != m_referrers.end())
        m_referrers.erase(it);
    if (_unreachable())
        return true; // m_detaching stays set: nested detaches during deletion answer false
    m_detaching = false;
    return false;
}

bool base::_unreachable() {
    // Back on the current path: that chain makes nothing reachable.
    if (m_marked)
        return true;
    m_marked = true;
    bool result = true;
    for (size_t i = 0; result && i < m_referrers.size(); ++i) {
        base* referrer = m_referrers[i];
        // A referrer whose deletion is under way (off the current path) still holds this object
        // in a member its destructor has yet to release: that release decides, not a root
        // reference another thread lets go of meanwhile.
        const bool being_deleted = referrer && referrer->m_detaching && !referrer->m_marked;
        result = referrer ? !being_deleted && referrer->_unreachable() : false;
    }
    m_marked = false;
    return result;
}

size_t base::referrer_count() const {
    base_guard guard(this);
    return m_referrers.size();
}

} // namespace pelm::vorl
