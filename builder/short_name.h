// A member's DOS name as the plan holds it.
#ifndef SFX_BUILDER_SHORT_NAME_H
#define SFX_BUILDER_SHORT_NAME_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sfxbuild {

// An 8.3 name held in place, at most 12 characters: a member's name costs
// no allocation of its own.
class ShortName {
 public:
  ShortName() = default;
  ShortName(std::string_view name)  // NOLINT: a name is taken as it is given
      : size_(static_cast<std::uint8_t>(std::min(name.size(), kLongest))) {
    name.copy(chars_.data(), size_);
  }
  ShortName(const std::string& name) : ShortName(std::string_view(name)) {}  // NOLINT
  ShortName(const char* name) : ShortName(std::string_view(name)) {}         // NOLINT
  std::string_view view() const { return {chars_.data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr std::size_t kLongest = 12;
  std::array<char, kLongest> chars_{};
  std::uint8_t size_ = 0;
};

}  // namespace sfxbuild

#endif
