#include "crypto/zuConfig.h"

#include <algorithm>

#include "base/zuAscii.h"

namespace zu {

std::string TzuConfig::GetConfig(std::string_view name) const {
    for (const std::string& line : fSettings) {
        const auto eq = line.find('=');
        if (eq != std::string::npos &&
            AsciiEqualsIgnoreCase(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

std::unique_ptr<TzuConfigObject> TzuConfig::CreateInstance(std::string_view name) const {
    for (const auto& [registered, cls] : fTypes)
        if (AsciiEqualsIgnoreCase(registered, name)) return cls.Create();
    return nullptr;
}

void TzuConfig::SetType(std::string_view name, TzuConfigObjectClass cls) {
    const auto it = std::find_if(fTypes.begin(), fTypes.end(), [name](const auto& entry) {
        return AsciiEqualsIgnoreCase(entry.first, name);
    });
    if (!cls) {
        if (it != fTypes.end()) fTypes.erase(it);
    } else if (it != fTypes.end()) {
        it->second = cls;
    } else {
        fTypes.emplace_back(std::string(name), cls);
    }
}

}  // namespace zu
