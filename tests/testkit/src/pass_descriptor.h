#pragma once
// Handing an open descriptor to another process over a local socket (SCM_RIGHTS): the test kit's connector
// (tools/x_connect_as_ssh.cpp) hands the connection it made to the relay that ran it (xvfb.cpp).

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace testkit {

// One byte and room for one descriptor.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Sends `fd` over `over`; false when it could not be sent.
inline bool SendDescriptor(int over, int fd) {
    DescriptorMessage m;
    cmsghdr* rights = CMSG_FIRSTHDR(&m.message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    ssize_t sent;
    do {
        sent = ::sendmsg(over, &m.message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

// The descriptor received over `over`, close-on-exec; -1 when none came (the sender ended first).
inline int ReceiveDescriptor(int over) {
    DescriptorMessage m;
    ssize_t n;
    do {
        n = ::recvmsg(over, &m.message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    const cmsghdr* rights = CMSG_FIRSTHDR(&m.message);
    int fd = -1;
    if (n == 1 && rights != nullptr && rights->cmsg_level == SOL_SOCKET && rights->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    }
    return fd;
}

}  // namespace testkit
