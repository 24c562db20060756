#pragma once
// A private session bus (dbus-daemon of its own, ended by its process id) and a small file manager on it
// that answers org.freedesktop.FileManager1.ShowItems and notes what it was asked to show.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/reporting_daemon.h"

namespace dovrik::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the bus could not be started (no dbus-daemon on this machine).
  const std::string& address() const { return address_; }

 private:
  ReportingDaemon daemon_;
  std::string address_;
};

class FakeFileManager {
 public:
  // Takes the name org.freedesktop.FileManager1 on the bus at `address` and answers until it is dropped.
  explicit FakeFileManager(const std::string& address);
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool serving() const { return serving_; }
  // The URIs of every ShowItems call so far.
  std::vector<std::string> shown() const;
  // The URIs of every ShowFolders call so far.
  std::vector<std::string> folders() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool serving_ = false;
};

}  // namespace dovrik::testing
