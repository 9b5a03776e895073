// What a step of the builder gives back: its value, or the text of what went
// wrong, as printed behind "sfxbuild: ".  One type for every step, so that a
// failure cannot be ignored by forgetting to look at an out-parameter, and
// the message travels with it.
#ifndef SFX_BUILDER_RESULT_H
#define SFX_BUILDER_RESULT_H

#include <string>
#include <utility>
#include <variant>

namespace sfxbuild {

// The text of a failure, complete: it names the file where there is one.
struct Error {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on success (std::bad_variant_access otherwise).
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only on failure.
  const std::string& error() const { return std::get<1>(v_).message; }
  // The failure as it stands, for passing it on from a step of another type.
  Error TakeError() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// A step with no value: success, or the text of its failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error TakeError() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace sfxbuild

#endif
