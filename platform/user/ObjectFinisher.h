// What happens when the last reference of a user-side object goes: an iterator releases the
// objects it still holds and ends its matching notification, a connection is closed (as by
// IOServiceClose), a private master port closes its link. Internal to the user library.
#pragma once

#include "platform/user/UserObject.h"

namespace olbin::user {

void finish_object(UserObject& object);

// Closes a connection on the server and drops its mappings. The status of the close.
kern_return_t close_connection(ConnectionObject& connection);

} // namespace olbin::user
