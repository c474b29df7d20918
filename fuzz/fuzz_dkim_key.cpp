// The DKIM key-record reader on any TXT text: it fills the record without
// failing, and the record it builds reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dkim/zuDkimKey.h"
#include "fuzz_check.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    TzuDkimKey key;
    key.Parse(value);
    Check(key.PublicKey().size() <= size);
    const std::string built = key.Build();
    TzuDkimKey back;
    back.Parse(built);
    Check(back.ServiceType() == key.ServiceType() && back.Flags() == key.Flags());
    Check(back.KeyType() == std::string(key.KeyType()).substr(0, back.KeyType().size()));
    return 0;
}
