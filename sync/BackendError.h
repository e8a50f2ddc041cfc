/*
 * Carries a failed server call as a kind to branch on and a text to show. The constructor is
 * private, so errors are made through the named factories. Callers can test kind() and payload(),
 * as the redeem of an invite does to replace one refusal's text.
 */
#pragma once
#include <exception>
#include <optional>
#include <string>

#include "platform/Date.h"

namespace vosperine {

// The one error of every server call; what() is the text the user sees.
class BackendError : public std::exception {
 public:
  enum class Kind { connectionFailed, io, malformed, refused, unauthorized, notConfigured };

  static BackendError connectionFailed(std::string description) { return {Kind::connectionFailed, std::move(description)}; }
  static BackendError io(std::string description) { return {Kind::io, std::move(description)}; }
  static BackendError malformed(std::string description) { return {Kind::malformed, std::move(description)}; }
  static BackendError refused(std::string message) { return {Kind::refused, std::move(message)}; }
  // The date is set after construction and leaves the text unchanged; the other factories leave it
  // empty.
  static BackendError unauthorized(std::optional<Date> date) {
    BackendError e{Kind::unauthorized, {}};
    e.date_ = date;
    return e;
  }
  static BackendError notConfigured() { return {Kind::notConfigured, {}}; }

  // When a refusal of the device outlasts the clock correction.
  static BackendError signatureRefused();

  Kind kind() const noexcept { return kind_; }
  const std::string& payload() const noexcept { return payload_; }
  const std::optional<Date>& date() const noexcept { return date_; }
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  BackendError(Kind kind, std::string payload);
  Kind kind_;
  std::string payload_;
  std::optional<Date> date_;
  // Must stay declared after kind_ and payload_: members are initialised in this order, and the
  // text is built from both.
  std::string description_;
};

}  // namespace vosperine
