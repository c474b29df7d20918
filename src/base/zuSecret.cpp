#include "base/zuSecret.h"

#include <string.h>

namespace zu {

void WipeMemory(void* data, std::size_t size) noexcept {
    // glibc's explicit_bzero is kept by the compiler even right before a free.
    if (data && size) ::explicit_bzero(data, size);
}

void WipeString(std::string& text) noexcept {
    WipeMemory(text.data(), text.size());
    text.clear();
}

}  // namespace zu
