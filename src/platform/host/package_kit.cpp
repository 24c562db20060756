/*
 * Asks PackageKit over D-Bus which installed packages hold given files, and has it remove a
 * package by name. The work goes through a Session, a connection of its own that runs one
 * transaction after another. PackageKit sends a transaction's results as signals, which on_signal
 * gathers in a Heard while run turns the session's main context until Finished comes or the limit
 * passes. Callers outside reach this only through the two function pointers in kCalls.
 */
#include "platform/host/package_kit.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace dovrik::platform::host {
namespace {

constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";
// PackageKit's filter bit of installed packages, and its exit code of a transaction that did its work.
constexpr guint64 kInstalledOnly = guint64{1} << 2;
constexpr guint kExitSuccess = 1;
// Starting the service may load the package cache first.
constexpr int kCallTimeoutMs = 60000;
// Bounds one transaction, not a whole call: owners runs several.
constexpr int kListLimitSeconds = 120;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Reply = std::unique_ptr<GVariant, GVariantUnref>;

// What one transaction said before it finished.
struct Heard {
  std::vector<std::string> packages;  // ids of the Package signals
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  std::optional<std::string> error;
  std::optional<guint> exit;
};

// Runs inside run's g_main_context_iteration, on the same thread, so it fills Heard without a
// lock. The type is checked before unpacking because g_variant_get needs a format that fits the
// value; a signal of another shape is passed over.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
               gpointer data) {
  auto& heard = *static_cast<Heard*>(data);
  std::string_view name = member;
  if (name == "Package" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uss)"))) {
    const gchar* id = nullptr;
    // "&s" lends the text of `parameters`, which need not outlive this callback, so emplace_back
    // copies it.
    g_variant_get(parameters, "(u&s&s)", nullptr, &id, nullptr);
    heard.packages.emplace_back(id);
  } else if (name == "Files" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sas)"))) {
    const gchar* id = nullptr;
    GVariantIter* list = nullptr;
    g_variant_get(parameters, "(&sas)", &id, &list);
    std::vector<std::string> files;
    const gchar* file = nullptr;
    while (g_variant_iter_loop(list, "&s", &file)) files.emplace_back(file);
    g_variant_iter_free(list);
    heard.files.emplace_back(id, std::move(files));
  } else if (name == "ErrorCode" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* details = nullptr;
    g_variant_get(parameters, "(u&s)", nullptr, &details);
    if (!heard.error) heard.error = details;
  } else if (name == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint exit = 0;
    g_variant_get(parameters, "(uu)", &exit, nullptr);
    heard.exit = exit;
  }
}

gboolean on_limit(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// `error` must not be null. Stripping edits its message in place, taking off the "GDBus.Error:"
// prefix and remote error name that GIO puts before the service's own words.
std::string bus_error_text(GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return "the package system's service is not on this computer";
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// A connection of this thread, whose signals are delivered to its own main context while it lives.
class Session {
 public:
  // Never throws for a missing bus: bus_ stays null, why_ holds the reason, and run reports it.
  // Since the context becomes the thread's default here, a Session must be made, used and
  // destroyed on one thread.
  explicit Session(const std::string& address) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    GError* raw = nullptr;
    std::string where = address;
    if (where.empty()) {
      gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
      std::unique_ptr<GError, GErrorFree> error(raw);
      if (system == nullptr) {
        why_ = "this computer has no system bus";
        return;
      }
      where = system;
      g_free(system);
      raw = nullptr;
    }
    // The second flag makes GIO greet the bus and receive a unique name, which a connection opened
    // by bare address needs before a message bus will route its calls.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_.reset(g_dbus_connection_new_for_address_sync(where.c_str(), flags, nullptr, nullptr, &raw));
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!bus_) why_ = "this computer has no system bus";
  }
  // The connection goes first, while its context still exists; the pop must match the
  // constructor's push.
  ~Session() {
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    bus_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one transaction: `method` with `parameters` (floating, always consumed), until PackageKit says it
  // finished, at most `limit_seconds`; what it heard is added to `heard`. False, with why, when it could not run or
  // did not succeed.
  bool run(const char* method, GVariant* parameters, bool interactive, int limit_seconds, Heard& heard,
           std::string* why) {
    // Sinking the floating reference at once gives every early return something to free; the later
    // call then takes a reference of its own.
    g_variant_ref_sink(parameters);
    Reply owned_parameters(parameters);
    // What was heard of an earlier transaction stays; how this one ends is its own.
    heard.exit.reset();
    heard.error.reset();
    if (!bus_) return fail(why, why_);
    GError* raw = nullptr;
    Reply created(g_dbus_connection_call_sync(bus_.get(), kService, "/org/freedesktop/PackageKit", kService,
                                              "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"),
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!created) return fail(why, bus_error_text(error.get()));
    const gchar* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    std::string transaction = path;

    // Subscribed before the method is started, as a quick transaction could otherwise finish
    // unheard and leave the loop waiting out its limit. GIO holds a bare pointer to `heard`, so
    // each way out from here unsubscribes.
    guint subscription =
        g_dbus_connection_signal_subscribe(bus_.get(), kService, kTransaction, nullptr, transaction.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &heard, nullptr);
    const gchar* hints[] = {interactive ? "interactive=true" : "interactive=false", nullptr};
    // The reply is not examined: without its hints the transaction is still started.
    Reply hinted(call(transaction, "SetHints", g_variant_new("(^as)", hints), nullptr));
    raw = nullptr;
    Reply started(call(transaction, method, parameters, &raw));
    error.reset(raw);
    if (!started) {
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
      return fail(why, bus_error_text(error.get()));
    }
    // The timer sits in the same context as the signals, so it wakes a blocked iteration even when
    // PackageKit stays silent. It counts from here; the calls above have their own 60 seconds
    // each.
    bool over = false;
    GSource* limit = g_timeout_source_new_seconds(static_cast<guint>(limit_seconds));
    g_source_set_callback(limit, on_limit, &over, nullptr);
    g_source_attach(limit, context_);
    while (!heard.exit && !over) g_main_context_iteration(context_, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    // Tests the exit rather than `over`, so a transaction that finished just as the limit passed
    // still counts as finished.
    if (!heard.exit) {
      Reply cancelled(call(transaction, "Cancel", nullptr, nullptr));
      return fail(why, "the package system did not finish in time");
    }
    if (*heard.exit == kExitSuccess) return true;
    return fail(why, heard.error ? *heard.error : std::string("the package system stopped without doing it"));
  }

 private:
  // Gives a reply the caller must unref, or null on failure; a floating `parameters` is consumed.
  GVariant* call(const std::string& transaction, const char* method, GVariant* parameters, GError** error) {
    return g_dbus_connection_call_sync(bus_.get(), kService, transaction.c_str(), kTransaction, method, parameters,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error);
  }
  static bool fail(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  }

  GMainContext* context_;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus_;
  std::string why_;
};

// The result is floating, and the g_variant_new it is passed to through "@as" takes it over.
GVariant* text_list(const std::vector<std::string>& texts) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& text : texts) g_variant_builder_add(&builder, "s", text.c_str());
  return g_variant_builder_end(&builder);
}

// "hello;2.10;amd64;installed" gives "hello"; an id without a semicolon is returned whole.
std::string_view name_of_id(std::string_view id) { return id.substr(0, id.find(';')); }

// SearchFiles narrows the installed packages to candidates, GetFiles lists what those hold, and
// only the files asked for are kept. A file held by two packages yields two pairs. `why` means
// something only on false, since a failed list may have written it before the single requests
// succeeded.
bool owners(const std::string& address, const std::vector<std::string>& files,
            std::vector<std::pair<std::string, std::string>>* owned, std::string* why) {
  owned->clear();
  if (files.empty()) return true;
  // PackageKit finds the packages that hold one path per search: each folder of the files is looked up once.
  std::set<std::string> folders;
  // "/usr/share/applications/a.desktop" adds "/usr/share/applications"; a file directly under "/"
  // or without a slash adds no folder.
  for (const std::string& file : files)
    if (std::size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0)
      folders.insert(file.substr(0, slash));
  Session session(address);
  Heard found;
  for (const std::string& folder : folders)
    if (!session.run("SearchFiles", g_variant_new("(t@as)", kInstalledOnly, text_list({folder})), false,
                     kListLimitSeconds, found, why))
      return false;
  if (found.packages.empty()) return true;
  std::set<std::string> unique(found.packages.begin(), found.packages.end());
  Heard listed;
  if (!session.run("GetFiles", g_variant_new("(@as)", text_list({unique.begin(), unique.end()})), false,
                   kListLimitSeconds, listed, why)) {
    // One package removed since the search fails the whole list: each is asked alone, and one that is gone is
    // left out.
    listed.files.clear();
    bool any = false;
    // |= does not short-circuit, so every id is asked even after one has succeeded.
    for (const std::string& id : unique)
      any |= session.run("GetFiles", g_variant_new("(@as)", text_list({id})), false, kListLimitSeconds, listed,
                         any ? nullptr : why);
    if (!any) return false;
  }
  std::set<std::string> asked(files.begin(), files.end());
  for (const auto& [id, held] : listed.files)
    for (const std::string& file : held)
      if (asked.contains(file)) owned->emplace_back(file, id);
  return true;
}

// RemovePackages takes ids, not names, so Resolve comes first. Only ids with exactly this name are
// kept; if it is installed for two architectures, both ids go into the one removal.
bool remove(const std::string& address, const std::string& package, int limit_seconds, std::string* why) {
  Session session(address);
  Heard resolved;
  if (!session.run("Resolve", g_variant_new("(t@as)", kInstalledOnly, text_list({package})), false, kListLimitSeconds,
                   resolved, why))
    return false;
  std::vector<std::string> ids;
  for (const std::string& id : resolved.packages)
    if (name_of_id(id) == package) ids.push_back(id);
  if (ids.empty()) {
    if (why != nullptr) *why = "the package is no longer installed";
    return false;
  }
  // The first FALSE makes PackageKit refuse rather than take dependent packages along; the second
  // leaves dependencies that are no longer needed. This is the one transaction run as interactive.
  Heard removed;
  return session.run("RemovePackages", g_variant_new("(t@asbb)", guint64{0}, text_list(ids), FALSE, FALSE), true,
                     limit_seconds, removed, why);
}

const PackageKitCalls kCalls{owners, remove};

}  // namespace

const PackageKitCalls& package_kit_calls() { return kCalls; }

}  // namespace dovrik::platform::host
