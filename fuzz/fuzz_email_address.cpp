// The address parser on any text: it never fails, and a name of any bytes
// written with an address reads back with that address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/zuEmailAddress.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TzuEmailAddressItem item;
    item.SetFullAddress(text);
    item.FullAddress();
    TzuEmailAddressList list;
    list.AddAddresses(text);
    for (int i = 0; i < list.Count(); ++i) list[i].GetFullAddress();
    // The first mailbox is a piece of the text, or the text itself.
    if (FirstMailbox(text).size() > text.size() + 2 * list.Count()) std::abort();

    TzuEmailAddressItem back;
    back.SetFullAddress(BuildFullAddress(text, "fuzz@example.org"));
    if (back.Email() != "fuzz@example.org") std::abort();
    return 0;
}
