// An ordered list of text lines with change notification, batched between
// BeginUpdate and EndUpdate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/zuTypes.h"

namespace zu {

class TzuStringList : public TzuObject {
  public:
    TzuStringList() = default;
    TzuStringList(std::initializer_list<std::string> lines) : fLines(lines) {}

    int Count() const { return static_cast<int>(fLines.size()); }
    bool Empty() const { return fLines.empty(); }
    // Bounds-checked access; an index outside 0..Count()-1 raises EzuRangeError.
    const std::string& operator[](int index) const;
    std::string& operator[](int index);
    const std::string& Last() const { return (*this)[Count() - 1]; }
    std::string& Last() { return (*this)[Count() - 1]; }

    int Add(std::string line);
    void Insert(int index, std::string line);
    void Delete(int index);
    void Clear();
    void Assign(const TzuStringList& source);
    void Reserve(std::size_t n) { fLines.reserve(n); }

    // First line equal to `s`, ASCII case ignored; -1 when none.
    int IndexOf(std::string_view s) const;

    // The lines joined, each followed by CR LF.
    std::string Text() const;
    // Replaces the lines by those of `text` (CR, LF or CR LF end a line).
    void SetText(std::string_view text);

    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return fUpdateCount; }

    const std::vector<std::string>& Lines() const { return fLines; }
    auto begin() const { return fLines.begin(); }
    auto end() const { return fLines.end(); }

    TzuNotifyEvent OnChange;

  protected:
    virtual void Changed();

  private:
    std::vector<std::string> fLines;
    int fUpdateCount = 0;
    bool fChangedWhileUpdating = false;
};

}  // namespace zu
