#pragma once
// Fakes of the input time and the computer's name, set by hand.
#include <mutex>
#include <optional>
#include <string>

#include "platform/computer_name.h"
#include "platform/last_input.h"

namespace dovrik::testing {

class FakeLastInput final : public platform::LastInput {
 public:
  void set(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    seconds_ = seconds;
  }
  std::optional<double> seconds_since_input() const override {
    std::lock_guard lock(mutex_);
    ++reads_;
    return seconds_;
  }
  // How often the input time was asked for.
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<double> seconds_;
  mutable int reads_ = 0;
};

class FakeComputerName final : public platform::ComputerName {
 public:
  explicit FakeComputerName(std::string name) : name_(std::move(name)) {}
  void set(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  std::string computer_name() const override {
    std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  mutable std::mutex mutex_;
  std::string name_;
};

}  // namespace dovrik::testing
