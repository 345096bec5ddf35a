/*
 * Forwards the socket calls to the socket table of the calling thread's current machine, passing
 * the machine's uptime with each connect. Without a current machine, creation yields a null socket
 * and ENXIO, connect answers EBADF and close does nothing.
 */
#include "platform/kernel/KernelSocket.h"

#include "platform/kernel/Machine.h"

#include <cerrno>

errno_t sock_socket(int domain, int type, int protocol, sock_upcall, void*, socket_t* new_so) {
    olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
    if (!machine) {
        if (new_so)
            *new_so = nullptr;
        return ENXIO;
    }
    return machine->sockets().create(domain, type, protocol, new_so);
}

errno_t sock_connect(socket_t so, const kern_sockaddr* to, int) {
    olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
    if (!machine)
        return EBADF;
    return machine->sockets().connect(so, to, machine->now());
}

void sock_close(socket_t so) {
    if (olbin::kernel::Machine* machine = olbin::kernel::Machine::current())
        machine->sockets().close(so);
}
