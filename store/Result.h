#pragma once
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vosperine {

// The user-facing text of an error: what() of the exception, whatever its type.
std::string errorDescription(const std::exception_ptr& error);

// The outcome of a store operation that hands back a value: the value, or the error unchanged.
template <class T>
class Result {
 public:
  static Result success(T value) { return Result(std::move(value), nullptr); }
  static Result failure(std::exception_ptr error) { return Result(std::nullopt, std::move(error)); }

  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  const std::exception_ptr& error() const { return error_; }
  std::string errorDescription() const { return vosperine::errorDescription(error_); }

 private:
  Result(std::optional<T> value, std::exception_ptr error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace vosperine
