/*
 * Sets the default list of oversigned fields and tells from a fixed table which header fields may
 * stand only once in a message.
 */
#include "dkim/zuDkimPolicy.h"

#include "base/zuAscii.h"

namespace zu {

namespace {

constexpr std::string_view kSingleInstanceFields[] = {
    "Date", "From",       "Sender",      "Reply-To",   "To",     "Cc",
    "Bcc",  "Message-ID", "In-Reply-To", "References", "Subject"};

}  // namespace

TzuDkimPolicy::TzuDkimPolicy() {
    // The fields a reader shows beside the verdict.
    for (const char* name : {"From", "Subject", "Date", "To", "Cc"}) fOversignedFields.Add(name);
}

bool TzuDkimPolicy::IsSingleInstanceField(std::string_view name, std::string_view* canonical) {
    name = Trim(name);
    for (std::string_view field : kSingleInstanceFields) {
        if (!AsciiEqualsIgnoreCase(field, name)) continue;
        // Written only on a match, so otherwise the caller's value stays. The view points into the
        // static table and does not expire.
        if (canonical) *canonical = field;
        return true;
    }
    return false;
}

}  // namespace zu
