// A stream that gives out at most a few bytes per read, as a socket or pipe does,
// so that code reading it in blocks sees blocks end at every point of the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/zuStream.h"

namespace zu::test {

class TrickleStream : public TzuStream {
  public:
    explicit TrickleStream(std::string_view data) : fData(data) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        fTurn = fTurn % 7 + 1;
        return fData.Read(buffer, std::min<std::int64_t>(count, fTurn));
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        return fData.Write(buffer, count);
    }
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override {
        return fData.Seek(offset, origin);
    }
    void SetSize(std::int64_t newSize) override { fData.SetSize(newSize); }

  private:
    TzuMemoryStream fData;
    std::int64_t fTurn = 0;
};

}  // namespace zu::test
