#pragma once
// The member's LibreOffice as a test's own: started without a window with the test home's settings (so it takes
// the bridge setting laid there), listening on the test's own pipe; its whole group is ended and its pipe's socket
// removed at the end. Documents are put in it through the same UNO bridge, as a member would open and type.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

class OfficeSession {
 public:
  // `config_home` holds the profile (libreoffice/4/user) whose setting names `socket`, the pipe it listens on.
  OfficeSession(const std::filesystem::path& home, const std::filesystem::path& config_home,
                std::filesystem::path socket);
  ~OfficeSession();
  OfficeSession(const OfficeSession&) = delete;
  OfficeSession& operator=(const OfficeSession&) = delete;

  // Empty when it listens; else what is missing or went wrong.
  const std::string& why_not() const { return why_not_; }
  // Opens the document in the app; with `typed`, its text becomes that and stays unsaved.
  bool open(const std::filesystem::path& path, const std::optional<std::string>& typed = std::nullopt);
  // The paths of the documents it holds, as it says; none when it could not be asked.
  std::optional<std::string> holds();

 private:
  std::optional<std::string> bridge(const std::vector<std::string>& arguments);

  std::filesystem::path socket_;
  std::string pipe_;
  pid_t pid_ = -1;
  std::string why_not_;
};

}  // namespace dovrik::testing
