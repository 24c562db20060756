/*
 * Lists, saves, closes and exports documents that are open in the member's running LibreOffice.
 * accept_automation() lays a setting that makes LibreOffice listen on a named pipe, which it does
 * from its next start. After that each request goes through ask(), which checks the pipe's socket,
 * runs a short Python program with the request on its standard input and reads back one JSON
 * answer. The public methods turn that answer into paths, a document state or a refusal. The pipe
 * name in the setting, the socket path and the request must agree, so all three take it from the
 * same option.
 */
#include "platform/host/office_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/digest.h"
#include "platform/host/file_writes.h"
#include "platform/host/programs.h"
#include "platform/whole_file.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

// A save or a PDF of a long document takes LibreOffice a while; one that does not answer in this time is stuck.
constexpr auto kBridgeTime = 60s;
// 1 << 20 is 1,048,576 bytes, the bound given for the bridge's output.
constexpr std::size_t kAnswerCap = 1 << 20;

// The bridge program. It takes its request as JSON on its standard input and prints one JSON answer; nothing it
// is given becomes code or a command. {"bridge": false}: no LibreOffice answers on the pipe.
constexpr std::string_view kBridge = R"PY(
import json, os, sys
request = json.load(sys.stdin)
def answer(value):
    sys.stdout.write(json.dumps(value))
    sys.stdout.flush()
    # The UNO binding may crash while the interpreter winds down, after the work is done.
    os._exit(0)
try:
    import uno
    from com.sun.star.beans import PropertyValue
except Exception:
    answer({"bridge": False})
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    remote = resolver.resolve("uno:pipe,name=" + request["pipe"] + ";urp;StarOffice.ComponentContext")
    desktop = remote.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", remote)
    found = desktop.getComponents().createEnumeration()
except Exception:
    answer({"bridge": False})
def text(error):
    return getattr(error, "Message", "") or str(error) or type(error).__name__
def same(a, b):
    return os.path.realpath(a) == os.path.realpath(b)
documents = []
while found.hasMoreElements():
    document = found.nextElement()
    try:
        url = document.getURL()
        if url.startswith("file:"):
            documents.append((uno.fileUrlToSystemPath(url), document))
    except Exception:
        pass
act = request["do"]
if act == "list":
    answer({"paths": [path for path, _ in documents]})
target = None
for path, document in documents:
    if same(path, request["path"]):
        target = document
        break
if target is None:
    answer({"state": "no"})
try:
    dirty = bool(target.isModified())
except Exception:
    dirty = False
try:
    if act == "save":
        if not dirty:
            answer({"state": "clean"})
        target.store()
        answer({"state": "saved"})
    if act == "close":
        if dirty:
            answer({"state": "unsaved"})
        if request["close"]:
            target.close(True)
        answer({"state": "clean"})
    if act == "pdf":
        kinds = [("com.sun.star.text.TextDocument", "writer_pdf_Export"),
                 ("com.sun.star.sheet.SpreadsheetDocument", "calc_pdf_Export"),
                 ("com.sun.star.presentation.PresentationDocument", "impress_pdf_Export"),
                 ("com.sun.star.drawing.DrawingDocument", "draw_pdf_Export")]
        filters = [name for service, name in kinds if target.supportsService(service)]
        if not filters:
            answer({"error": "it has no PDF export for this kind of document"})
        setting = PropertyValue()
        setting.Name = "FilterName"
        setting.Value = filters[0]
        target.storeToURL(uno.systemPathToFileUrl(request["pdf"]), (setting,))
        answer({"state": "written"})
except Exception as error:
    answer({"error": text(error)})
answer({"error": "it was asked what it does not do"})
)PY";

// Stops before the item's operation attribute, so the search in with_bridge_setting() finds an
// item for this property whatever its operation is.
constexpr std::string_view kSettingsItem = R"(<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupConnectionURL")";
// Marks a value as written by this program; with_bridge_setting() replaces an item only when its
// value begins this way.
constexpr std::string_view kOwnPipe = "pipe,name=dovrik-";

// The same pipe gives the same bytes each time, which lets with_bridge_setting() tell by plain
// comparison that the setting is already in place.
std::string bridge_item(std::string_view pipe) {
  return std::string(kSettingsItem) + R"( oor:op="fuse"><value>pipe,name=)" + std::string(pipe) +
         ";urp;StarOffice.ServiceManager</value></prop></item>";
}

// A missing or unknown word gives an empty result. So does "written", which belongs to the PDF
// export and is read there.
std::optional<OpenDocState> state_named(const Json& answer) {
  auto state = base::text_member(answer, "state");
  if (!state) return std::nullopt;
  if (*state == "no") return OpenDocState::no;
  if (*state == "clean") return OpenDocState::clean;
  if (*state == "saved") return OpenDocState::saved;
  if (*state == "unsaved") return OpenDocState::unsaved;
  return std::nullopt;
}

// The bridge's answer as a state, or its failure in the app's words: `doing` is "save" or "close".
std::expected<OpenDocState, base::Refusal> state_of(std::expected<std::optional<Json>, base::Refusal> asked,
                                                    std::string_view app, std::string_view doing) {
  if (!asked)
    return std::unexpected(base::Refusal(std::string(app) + " would not " + std::string(doing) + " it (" +
                                         asked.error().sentence + ")"));
  // No LibreOffice could be reached, so the document is not open in one: a normal answer and not a
  // failure.
  if (!*asked) return OpenDocState::no;
  // Looked at before the state, since an answer that carries an error has none. An error "disk
  // full" while saving in LibreOffice Calc reads: LibreOffice Calc would not save it (disk full).
  if (auto error = base::text_member(**asked, "error"))
    return std::unexpected(base::Refusal(std::string(app) + " would not " + std::string(doing) + " it (" + *error + ")"));
  if (auto state = state_named(**asked)) return *state;
  return OpenDocState::no;
}

}  // namespace

std::string office_pipe_name(const fs::path& config_home) {
  // The name alone: the setting writes it after "pipe,name=", and LibreOffice names its socket by it.
  return "dovrik-" + base::sha256_hex(config_home.lexically_normal().native()).substr(0, 20);
}

fs::path office_profile_settings(const fs::path& config_home) {
  return config_home / "libreoffice" / "4" / "user" / "registrymodifications.xcu";
}

// Works on text alone and touches no file. Without settings it returns a whole new file; otherwise
// it returns the old text with one item added or replaced. An empty result means the item is
// already right and nothing needs writing. A refusal means the text must be left as it is.
std::expected<std::optional<std::string>, base::Refusal> with_bridge_setting(std::optional<std::string_view> settings,
                                                                             std::string_view pipe) {
  const std::string item = bridge_item(pipe);
  if (!settings)
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n" +
           R"(<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" )"
           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)" + "\n" + item + "\n</oor:items>\n";
  std::string text(*settings);
  // The last closing tag is taken, as a new item has to go just inside the end of the list.
  const std::size_t end = text.rfind("</oor:items>");
  if (end == std::string::npos || text.find("<oor:items") == std::string::npos)
    return std::unexpected(base::Refusal("LibreOffice's settings file could not be read as its settings"));
  const std::size_t at = text.find(kSettingsItem);
  // No item for this property yet: it is added as the last one and the rest of the text stays byte
  // for byte.
  if (at == std::string::npos) {
    text.insert(end, item + "\n");
    return text;
  }
  const std::size_t close = text.find("</item>", at);
  if (close == std::string::npos)
    return std::unexpected(base::Refusal("LibreOffice's settings file could not be read as its settings"));
  const std::size_t after = close + std::string_view("</item>").size();
  // A view into the text, so it must not be used once the replace below has changed that text.
  std::string_view present = std::string_view(text).substr(at, after - at);
  if (present == item) return std::nullopt;
  const std::size_t value = present.find("<value>");
  // The 7 skips the opening value tag. A value starting "pipe,name=dovrik-" with another suffix is
  // an earlier one of this program and gets replaced, while one starting "socket,host=" is the
  // member's own and is refused.
  if (value == std::string_view::npos || !present.substr(value + 7).starts_with(kOwnPipe))
    return std::unexpected(base::Refusal(
        "the member has LibreOffice take connections in a way of their own, which dovrik leaves as it is"));
  text.replace(at, after - at, item);
  return text;
}

// For user 1000 and the pipe dovrik-ab this is /tmp/OSL_PIPE_1000_dovrik-ab. LibreOffice picks
// this name itself, so the form here has to follow its own; otherwise ask() would find no socket
// and report that nothing is running.
fs::path LibreOfficeAutomation::pipe_socket() const {
  return fs::path("/tmp") / ("OSL_PIPE_" + std::to_string(::getuid()) + "_" + options_.pipe);
}

// The names are compared exactly, and either of the two usual commands on the path is enough. This
// says that LibreOffice is installed, not that it is running; ask() finds that out.
bool LibreOfficeAutomation::drives(std::string_view app) const {
  if (app != "LibreOffice Writer" && app != "LibreOffice Calc" && app != "LibreOffice Impress") return false;
  return find_on_path("soffice").has_value() || find_on_path("libreoffice").has_value();
}

// Can be called again and again: it writes when the setting is missing or differs, and a
// LibreOffice that is already running does not take it up before its next start.
std::expected<void, base::Refusal> LibreOfficeAutomation::accept_automation() const {
  std::optional<std::string> before;
  {
    std::ifstream in(options_.settings, std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (in.bad()) return std::unexpected(base::Refusal("LibreOffice's settings file could not be read"));
      before = std::move(bytes).str();
    }
  }
  auto after = with_bridge_setting(before, options_.pipe);
  if (!after) return std::unexpected(after.error());
  // The setting is in place already, so the file is not rewritten.
  if (!*after) return {};
  std::error_code error;
  fs::create_directories(options_.settings.parent_path(), error);
  if (error) return std::unexpected(base::Refusal(error.message()));
  HostFileWrites writes;
  // A new file is the member's alone, as LibreOffice's own settings are.
  if (std::error_code failed = replace_whole(writes, options_.settings, **after, before ? kAsBefore : Permissions(0600)))
    return std::unexpected(base::Refusal(failed.message()));
  return {};
}

// Has three outcomes that callers must keep apart. An empty result means no LibreOffice can be
// reached, which is ordinary. A refusal means the bridge was started but timed out or ended badly.
// A JSON object is the bridge's answer, which may itself carry an "error".
std::expected<std::optional<Json>, base::Refusal> LibreOfficeAutomation::ask(Json request) const {
  struct stat socket {};
  // lstat does not follow links, so a symbolic link under this name fails the socket check below
  // instead of leading to another socket.
  if (::lstat(pipe_socket().c_str(), &socket) != 0) {
    // A LibreOffice that ran while the setting was laid may have written its settings back without it.
    (void)accept_automation();
    return std::nullopt;
  }
  // The temporary folder is everyone's: a pipe another account made first is not the member's LibreOffice, and
  // their documents' paths never go to it.
  if (!S_ISSOCK(socket.st_mode) || socket.st_uid != ::getuid()) return std::nullopt;
  if (!options_.programs || !options_.clock) return std::nullopt;
  // Added here so that the callers build requests without knowing about the pipe.
  request["pipe"] = options_.pipe;
  ProgramRun run;
  run.program = options_.python;
  // Isolated: no setting of the environment or of the user's own Python changes what runs.
  run.arguments = {"-I", "-c", std::string(kBridge)};
  RunBounds bounds;
  bounds.limit = kBridgeTime;
  bounds.output_cap = kAnswerCap;
  // The request travels on standard input and not as an argument, so document paths stay out of
  // the process list.
  auto ran = run_bounded(*options_.programs, *options_.clock, std::move(run), base::to_compact(request), bounds);
  if (!ran) return std::nullopt;  // no Python here: no bridge
  if (ran->timed_out) return std::unexpected(base::Refusal("it did not answer within a minute"));
  auto answer = base::parse_json_strict(ran->output);
  // All three are needed: a crash can leave partial output, and a valid JSON value that is no
  // object would have no members to read.
  if (ran->exit_code != 0 || !answer || !answer->is_object())
    return std::unexpected(base::Refusal("its bridge ended without an answer"));
  const Json* bridge = base::member(*answer, "bridge");
  // The bridge ran but could not load its UNO binding or connect, for example when a socket was
  // left behind by a LibreOffice that has ended.
  if (bridge != nullptr && bridge->is_boolean() && !bridge->get<bool>()) return std::nullopt;
  return std::move(*answer);
}

// Gives an empty list on failure as well, so an empty list does not prove that no document is
// open.
std::vector<fs::path> LibreOfficeAutomation::open_document_paths() const {
  auto asked = ask(Json{{"do", "list"}});
  std::vector<fs::path> out;
  if (!asked || !*asked) return out;
  const Json* paths = base::member(**asked, "paths");
  if (paths == nullptr || !paths->is_array()) return out;
  std::error_code error;
  for (const Json& path : *paths) {
    if (!path.is_string()) continue;
    fs::path document(path.get<std::string>());
    // Drops documents whose file has since been removed or is no regular file; an error from the
    // status call counts as such and does not end the loop.
    if (document.is_absolute() && fs::is_regular_file(fs::status(document, error))) out.push_back(std::move(document));
  }
  return out;
}

std::expected<OpenDocState, base::Refusal> LibreOfficeAutomation::save_open_document(std::string_view app,
                                                                                     const fs::path& path) const {
  // "no" is therefore the answer both for an app this class does not drive and for a document that
  // is not open.
  if (!drives(app)) return OpenDocState::no;
  // A changed document is stored and comes back as "saved"; an unchanged one is not written and
  // comes back as "clean". The bridge compares resolved paths, so a path through a symbolic link
  // still finds its document.
  return state_of(ask(Json{{"do", "save"}, {"path", path.string()}}), app, "save");
}

// With `close` false this only asks: the document stays open and the answer tells whether it could
// be closed. A document with unsaved changes is left open in both cases and reported as unsaved,
// so no edits are dropped.
std::expected<OpenDocState, base::Refusal> LibreOfficeAutomation::close_open_document(std::string_view app,
                                                                                      const fs::path& path,
                                                                                      bool close) const {
  if (!drives(app)) return OpenDocState::no;
  return state_of(ask(Json{{"do", "close"}, {"path", path.string()}, {"close", close}}), app, "close");
}

// Takes no app name, as the bridge picks the export filter from the kind of document it finds.
// True means the PDF was written; false means LibreOffice could not be reached or does not have
// the document open. A failed export is a refusal in LibreOffice's own words.
std::expected<bool, base::Refusal> LibreOfficeAutomation::export_open_document_pdf(const fs::path& document,
                                                                                   const fs::path& pdf) const {
  auto asked = ask(Json{{"do", "pdf"}, {"path", document.string()}, {"pdf", pdf.string()}});
  if (!asked) return std::unexpected(asked.error());
  if (!*asked) return false;
  if (auto error = base::text_member(**asked, "error")) return std::unexpected(base::Refusal(*error));
  // A document that is not open answers with the state "no", which gives false here.
  return base::text_member(**asked, "state") == "written";
}

}  // namespace dovrik::platform::host
