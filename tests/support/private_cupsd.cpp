/*
 * Runs a CUPS scheduler out of a temporary folder and drives it with the CUPS command-line
 * programs. The constructor writes the configuration, starts cupsd and polls it until it answers;
 * a failure along the way leaves its reason in why_not_ instead of throwing. After that, adding
 * queues, pausing them and waiting for jobs all go through run, which points each program at the
 * private socket. The destructor ends the scheduler before it deletes the folder.
 */
#include "support/private_cupsd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;

// A printer that takes PDF and writes it out as it comes from the PDF filter.
constexpr const char* kPdfFilePpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "DOVRIKPDF.PPD"
*Manufacturer: "dovrik"
*Product: "(PDF file)"
*ModelName: "dovrik PDF file"
*ShortNickName: "dovrik PDF file"
*NickName: "dovrik PDF file"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 36 577 806"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)PPD";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// program started later reads it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

const char* const kProgramFolders[] = {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"};

// Returns the first executable match in the order of the folders, or an empty string when there is
// none.
std::string program_path(const std::string& name) {
  for (const char* folder : kProgramFolders)
    if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return std::string(folder) + name;
  return {};
}

// Starts a program with its standard output on the descriptor given, or on /dev/null when out is
// negative. Input and errors go to /dev/null in both cases. Returns the process id, or -1 when the
// program is not found or does not start.
pid_t spawn(std::vector<std::string> args, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers refer into args, which this function holds by value and leaves unchanged until
  // the program is started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The scheduler lives in sbin, which a test's PATH may leave out.
  const std::string program = program_path(args[0]);
  if (program.empty()) return -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

PrivateCupsd::PrivateCupsd() {
  if (program_path("cupsd").empty() || program_path("lpadmin").empty()) {
    why_not_ = "cupsd and lpadmin are not installed (cups)";
    return;
  }
  // mkdtemp replaces the six X letters in place, so the string must be writable.
  std::string made = (fs::temp_directory_path() / "dovrik-cupsd-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) {
    why_not_ = "no temporary folder";
    return;
  }
  // Set only once the folder exists; the destructor takes an empty path to mean there is nothing
  // to remove.
  folder_ = made;
  // The filters run as the scheduler's own user, which must reach the spool below this folder.
  ::chmod(folder_.c_str(), 0755);
  for (const char* sub : {"conf", "conf/ppd", "conf/ssl", "spool", "spool/tmp", "cache", "state", "log", "out"})
    fs::create_directories(folder_ / sub);
  ::chmod((folder_ / "out").c_str(), 0777);
  write(folder_ / "pdf-file.ppd", kPdfFilePpd);
  // The socket is the single Listen address, so the scheduler opens no network port. The policy
  // sets no limits on operations, so the tests can manage queues without a password.
  write(folder_ / "conf/cupsd.conf",
        "Listen " + socket() +
            "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\nMaxJobs 0\n"
            "PreserveJobHistory Yes\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // FileDevice lets a queue have a file: address as its device, which add_queue depends on.
  write(folder_ / "conf/cups-files.conf",
        "ServerRoot " + (folder_ / "conf").string() + "\nRequestRoot " + (folder_ / "spool").string() +
            "\nTempDir " + (folder_ / "spool/tmp").string() + "\nCacheDir " + (folder_ / "cache").string() +
            "\nStateDir " + (folder_ / "state").string() + "\nErrorLog " + (folder_ / "log/error_log").string() +
            "\nAccessLog " + (folder_ / "log/access_log").string() + "\nPageLog " +
            (folder_ / "log/page_log").string() + "\nFileDevice Yes\nSystemGroup root\n");
  // With -f the scheduler stays in the foreground, so pid_ is the daemon itself and can be
  // signalled and waited for.
  pid_ = spawn({"cupsd", "-f", "-c", (folder_ / "conf/cupsd.conf").string(), "-s",
                (folder_ / "conf/cups-files.conf").string()},
               -1);
  if (pid_ <= 0) {
    why_not_ = "cupsd did not start";
    return;
  }
  // Up to 200 tries with 25 ms between them: at least 5 seconds, plus the time the lpstat runs
  // take.
  for (int i = 0; i < 200; ++i) {
    // lpstat ends well either way; its words tell.
    std::string said;
    if (run({"lpstat", "-r"}, &said) == 0 && said.starts_with("scheduler is running")) return;
    // A scheduler that has already exited, for example over its configuration, ends the wait
    // early. It has been reaped here, so pid_ is cleared to keep the destructor from signalling a
    // number that may belong to another process.
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  why_not_ = "cupsd did not answer on its socket";
}

// Waits for the scheduler to end before removing its folder, since it writes there while it shuts
// down. The error code keeps remove_all from throwing out of the destructor.
PrivateCupsd::~PrivateCupsd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

int PrivateCupsd::run(std::vector<std::string> args, std::string* output) const {
  // args must hold at least the program's name, as the server option is inserted right behind it.
  args.insert(args.begin() + 1, {"-h", socket()});
  int out[2] = {-1, -1};
  if (output != nullptr && ::pipe(out) != 0) return -1;
  pid_t pid = spawn(args, out[1]);
  // The parent's copy of the write end must go, or the read below would never see the end of the
  // output.
  if (out[1] >= 0) ::close(out[1]);
  if (pid <= 0) {
    if (out[0] >= 0) ::close(out[0]);
    return -1;
  }
  // The output is read to its end before the wait; a program that filled the pipe would otherwise
  // block and never exit.
  if (output != nullptr) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      output->append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, the same as one that did not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivateCupsd::add_queue(const std::string& queue, const std::string& description, bool is_default) {
  // Placed after -p, -E enables the queue and makes it accept jobs. The device is a plain file,
  // the path that output(queue) gives.
  if (run({"lpadmin", "-p", queue, "-E", "-v", "file://" + output(queue).string(), "-P",
           (folder_ / "pdf-file.ppd").string(), "-D", description}) != 0)
    return false;
  return !is_default || run({"lpadmin", "-d", queue}) == 0;
}

bool PrivateCupsd::pause(const std::string& queue) { return run({"cupsdisable", queue}) == 0; }

bool PrivateCupsd::await_done(const std::string& queue, std::chrono::milliseconds limit) const {
  auto give_up = std::chrono::steady_clock::now() + limit;
  // The queue is asked at least once, even with a limit of zero. A queue that was given no jobs
  // counts as done.
  do {
    std::string listed;
    // Unfinished jobs are listed one per line, so no text means none are left. The exit code must
    // be checked too, because a failed lpstat also leaves the text empty.
    if (run({"lpstat", "-o", queue}, &listed) == 0 && listed.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

}  // namespace dovrik::testing
