// One operating-system socket, and the wait routine every network wait goes
// through.
#pragma once

#include <cstdint>

#include "base/zuTypes.h"

namespace zu {

class TzuSocket : public TzuObject {
  public:
    TzuSocket() = default;
    ~TzuSocket() override { Close(); }
    TzuSocket(const TzuSocket&) = delete;
    TzuSocket& operator=(const TzuSocket&) = delete;

    // Shuts both directions down and closes the handle; nothing for a closed
    // socket. The handle is forgotten even when closing fails. A datagram
    // socket has no stream to shut down: it is only closed.
    virtual void Close();
    // `socketType` (SOCK_STREAM, SOCK_DGRAM; 0: not known) tells Close whether
    // there is anything to shut down.
    virtual void Attach(int handle, int addressFamily, int socketType = 0);
    // Gives the handle up without closing it: another socket object takes it.
    int Detach();

    int Handle() const { return fHandle; }
    int AddressFamily() const { return fAddressFamily; }
    int SocketType() const { return fSocketType; }
    bool IsOpen() const { return fHandle >= 0; }
    // The pending error of the socket (SO_ERROR), 0 for none.
    int PendingError() const;

  private:
    int fHandle = -1;
    int fAddressFamily = 0;
    int fSocketType = 0;
};

// Waits for the poll `events` on `fd` or for `abortFd` (-1: none), through the
// host-loop hook unless `noGui`. The time-out counts from `startTime`
// (TickCount); -1 is infinite. Returns the descriptor's poll flags, 0 when the
// wait ended for another reason (abort); callers loop and re-check their stop
// conditions. The abort descriptor is reset when it fired. A time-out raises
// "Timeout error occured" (-1), a failed wait the system error.
short WaitForEvents(int fd, short events, int abortFd, std::uint64_t startTime, bool noGui,
                    int timeOut);

}  // namespace zu
