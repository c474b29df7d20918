// The algorithm registry: objects created by a name that stands in a protocol
// field ("sha256", "rsa-sha256", "relaxed"), so their users never name a
// concrete class.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/zuException.h"
#include "base/zuStringList.h"
#include "base/zuTypes.h"

namespace zu {

// Root of every object the registry can create.
class TzuConfigObject : public TzuObject {
  public:
    TzuConfigObject() = default;
};

// A reference to a class derived from TzuConfigObject: enough to make a new
// instance of it. A default-constructed reference is none.
class TzuConfigObjectClass {
  public:
    using Factory = std::unique_ptr<TzuConfigObject> (*)();

    constexpr TzuConfigObjectClass() = default;
    constexpr TzuConfigObjectClass(std::nullptr_t) {}

    template <class T>
    static TzuConfigObjectClass Of() {
        static_assert(std::is_base_of_v<TzuConfigObject, T>);
        return TzuConfigObjectClass(
            []() -> std::unique_ptr<TzuConfigObject> { return std::make_unique<T>(); });
    }

    explicit operator bool() const { return fFactory != nullptr; }
    std::unique_ptr<TzuConfigObject> Create() const { return fFactory(); }

  private:
    explicit TzuConfigObjectClass(Factory factory) : fFactory(factory) {}
    Factory fFactory = nullptr;
};

// A registered class that is not of the kind its user asked for.
class EzuInvalidCast : public EzuException {
  public:
    using EzuException::EzuException;
};

class TzuConfig : public TzuObject {
  public:
    TzuConfig() = default;
    TzuConfig(const TzuConfig&) = delete;
    TzuConfig& operator=(const TzuConfig&) = delete;

    // The value stored as "name=value" in the settings, or an empty string.
    virtual std::string GetConfig(std::string_view name) const;
    // A new instance of the class registered under `name` (ASCII case
    // ignored), owned by the caller; null when the name is not registered.
    virtual std::unique_ptr<TzuConfigObject> CreateInstance(std::string_view name) const;
    // Registers `cls` under `name`, replacing what was there; none removes
    // the name.
    void SetType(std::string_view name, TzuConfigObjectClass cls);

  protected:
    TzuStringList& Settings() { return fSettings; }
    const TzuStringList& Settings() const { return fSettings; }

  private:
    TzuStringList fSettings;
    std::vector<std::pair<std::string, TzuConfigObjectClass>> fTypes;
};

// The checked cast of a registry's result to the base class its user needs:
// null passes unchanged, an object of another kind raises EzuInvalidCast.
template <class T>
std::unique_ptr<T> ConfigCast(std::unique_ptr<TzuConfigObject> object) {
    if (!object) return nullptr;
    T* cast = dynamic_cast<T*>(object.get());
    if (!cast) throw EzuInvalidCast("Invalid class typecast");
    object.release();
    return std::unique_ptr<T>(cast);
}

}  // namespace zu
