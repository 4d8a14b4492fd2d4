// Connects to an X server's local socket as the SSH client does when it forwards a display (ssh -X): run
// under the name ssh, which Xorg reads off the connecting process to count the client as remote. Hands the
// connection to the relay of the test over standard input (a local socket) and stays until the relay closes
// that socket, so that the server finds the process whenever it looks.
// Usage: ssh SOCKET_PATH. Exit code 1 when the connection cannot be made or handed over.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../src/pass_descriptor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) {
        return 1;
    }
    std::strcpy(address.sun_path, argv[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    if (!testkit::SendDescriptor(0, fd)) {
        return 1;
    }
    ::close(fd);
    for (;;) {
        char buffer[64];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return 0;
        }
    }
}
