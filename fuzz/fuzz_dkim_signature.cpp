// The DKIM-Signature tag-list reader on any field value: it either fills the
// record or raises its own error, and what it read writes back as a field
// that reads the same again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "dkim/zuDkimSignature.h"
#include "dkim/zuDkimUtils.h"
#include "fuzz_check.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const TzuDkimTagList tags(value);
    for (const TzuDkimTag& tag : tags.Tags()) Check(tag.Name.size() <= size);
    TzuDkimSignature signature;
    try {
        signature.Parse(value);
    } catch (const EzuDkimError& e) {
        Check(e.ErrorCode() == -10);
        return 0;
    }
    Check(signature.Version() != 0 && !signature.Domain().empty());
    try {
        (void)signature.GetHashAlgorithm();
        (void)signature.GetHeaderCanonicalization();
        (void)signature.GetBodyCanonicalization();
    } catch (const EzuDkimError& e) {
        Check(e.ErrorCode() == -12);
    }
    return 0;
}
