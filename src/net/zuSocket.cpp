#include "net/zuSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/zuDateTime.h"
#include "base/zuHostLoop.h"
#include "net/zuSocketUtils.h"

namespace zu {

void TzuSocket::Close() {
    if (fHandle < 0) return;
    const int handle = fHandle;
    const bool datagram = fSocketType == SOCK_DGRAM;
    fHandle = -1;
    fAddressFamily = 0;
    fSocketType = 0;
    if (!datagram) ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
}

void TzuSocket::Attach(int handle, int addressFamily, int socketType) {
    fHandle = handle;
    fAddressFamily = addressFamily;
    fSocketType = socketType;
}

int TzuSocket::Detach() {
    const int handle = fHandle;
    fHandle = -1;
    fAddressFamily = 0;
    fSocketType = 0;
    return handle;
}

int TzuSocket::PendingError() const {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fHandle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

namespace {
void ResetAbort(int abortFd) {
    std::uint64_t value;
    // Non-blocking: a second reader (a nested wait) may have taken it already.
    while (::read(abortFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}
}  // namespace

short WaitForEvents(int fd, short events, int abortFd, std::uint64_t startTime, bool noGui,
                    int timeOut) {
    for (;;) {
        int remaining = -1;
        if (timeOut >= 0) {
            const std::uint64_t now = TickCount();
            const std::uint64_t elapsed = now > startTime ? now - startTime : 0;
            remaining = elapsed >= static_cast<std::uint64_t>(timeOut)
                            ? 0
                            : timeOut - static_cast<int>(elapsed);
        }
        const TzuWaitResult r = noGui ? PollOnce(fd, events, abortFd, remaining)
                                      : TzuHostLoop::Current().Wait(fd, events, abortFd, remaining);
        if (r.Aborted) ResetAbort(abortFd);
        // A socket closed by a handler inside the wait also wakes the abort
        // descriptor: that is an ended wait, not a failure.
        if ((r.Revents & POLLNVAL) && !r.Aborted) {
            if (r.Error == EINTR) continue;
            RaiseSocketErrno(r.Error != 0 ? r.Error : EBADF);
        }
        if (r.Aborted) return static_cast<short>(r.Revents & ~POLLNVAL);
        if (r.Revents != 0) return r.Revents;
        // Nothing ready: the time is up, unless the hook woke early, in which
        // case wait for the rest.
        if (timeOut >= 0 && TickCount() - startTime >= static_cast<std::uint64_t>(timeOut))
            RaiseSocketError(zuTimeoutError);
    }
}

}  // namespace zu
