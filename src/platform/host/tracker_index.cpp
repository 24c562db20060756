// The file miner's index, asked over the session bus with libtracker-sparql.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gio/gio.h>
#include <libtracker-sparql/tracker-sparql.h>

#include "platform/host/search_index.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMiner = "org.freedesktop.Tracker3.Miner.Files";
// How long a call that was cancelled may take to end before it is left behind.
constexpr std::chrono::milliseconds kGrace{200};

// Items under the folder whose name holds the words (lower-cased, as the name is compared).
constexpr const char* kByName =
    "SELECT DISTINCT ?url WHERE { ?file a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name . "
    "FILTER (STRSTARTS(?url, ~scope) && CONTAINS(LCASE(?name), ~words)) } ORDER BY ?url LIMIT ~top";
// Items under the folder whose text holds the words as a phrase, the best match first: the index ranks a match
// the lower the better it is.
constexpr const char* kByWords =
    "SELECT DISTINCT ?url WHERE { ?content fts:match ~phrase ; nie:isStoredAs ?file . ?file nie:url ?url . "
    "FILTER (STRSTARTS(?url, ~scope)) } ORDER BY ASC(fts:rank(?content)) LIMIT ~top";

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Held = std::unique_ptr<T, Unref>;
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using Text = std::unique_ptr<gchar, GFree>;

// Every call of one query runs on a context of its own, on this thread; when the limit passes, what still runs is
// cancelled, and a call that does not end soon after is left behind, so the query never holds its caller longer.
class Wait {
 public:
  explicit Wait(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    cancel_ = timer(limit, [](gpointer self) {
      g_cancellable_cancel(static_cast<Wait*>(self)->cancellable_);
      return gboolean(G_SOURCE_REMOVE);
    });
    give_up_ = timer(limit + kGrace, [](gpointer self) {
      static_cast<Wait*>(self)->given_up_ = true;
      return gboolean(G_SOURCE_REMOVE);
    });
  }
  ~Wait() {
    for (GSource* source : {cancel_, give_up_}) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // Starts a call with the callback and data it is given and runs the context until it ends; its result, or
  // none when it was left behind.
  Held<GAsyncResult> await(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
    if (given_up_) return nullptr;
    // A call left behind keeps its slot: its callback may still come, and must find it.
    auto* slot = new GAsyncResult*(nullptr);
    start(
        [](GObject*, GAsyncResult* result, gpointer data) {
          *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
        },
        slot);
    while (*slot == nullptr && !given_up_) g_main_context_iteration(context_, TRUE);
    if (*slot == nullptr) return nullptr;
    Held<GAsyncResult> result(*slot);
    delete slot;
    return result;
  }

 private:
  GSource* timer(std::chrono::milliseconds after, GSourceFunc fire) {
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(after.count(), 0)));
    g_source_set_callback(source, fire, this, nullptr);
    g_source_attach(source, context_);
    return source;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* cancel_ = nullptr;
  GSource* give_up_ = nullptr;
  bool given_up_ = false;
};

// The URIs the statement gives, in its order; none when it fails.
std::optional<std::vector<std::string>> run(Wait& wait, TrackerSparqlStatement* statement) {
  Held<GAsyncResult> done = wait.await([&](GAsyncReadyCallback ready, gpointer data) {
    tracker_sparql_statement_execute_async(statement, wait.cancellable(), ready, data);
  });
  if (!done) return std::nullopt;
  GError* error = nullptr;
  Held<TrackerSparqlCursor> cursor(tracker_sparql_statement_execute_finish(statement, done.get(), &error));
  if (!cursor) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<std::string> urls;
  for (;;) {
    Held<GAsyncResult> next = wait.await([&](GAsyncReadyCallback ready, gpointer data) {
      tracker_sparql_cursor_next_async(cursor.get(), wait.cancellable(), ready, data);
    });
    if (!next) return std::nullopt;
    const bool more = tracker_sparql_cursor_next_finish(cursor.get(), next.get(), &error);
    if (error != nullptr) {
      g_clear_error(&error);
      return std::nullopt;
    }
    if (!more) break;
    if (const gchar* url = tracker_sparql_cursor_get_string(cursor.get(), 0, nullptr)) urls.emplace_back(url);
  }
  tracker_sparql_cursor_close(cursor.get());
  return urls;
}

}  // namespace

bool tracker_rows(const std::string& address, const IndexQuery& query, std::size_t top,
                  std::chrono::milliseconds limit, std::vector<fs::path>* out) {
  out->clear();
  Text folder_uri(g_filename_to_uri(query.folder.c_str(), nullptr, nullptr));
  if (!folder_uri || query.words.empty() || top == 0) return false;
  // Items under the folder, never one whose path only begins with the folder's name.
  std::string scope = folder_uri.get();
  if (!scope.ends_with('/')) scope += '/';
  Text lower_words(g_utf8_strdown(query.words.c_str(), -1));
  const std::string phrase = "\"" + query.words + "\"";

  Wait wait(limit);
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  Held<GAsyncResult> opened = wait.await([&](GAsyncReadyCallback ready, gpointer data) {
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, wait.cancellable(), ready, data);
  });
  if (!opened) return false;
  Held<GDBusConnection> bus(g_dbus_connection_new_for_address_finish(opened.get(), &error));
  g_clear_error(&error);
  if (!bus) return false;
  struct Closing {
    GDBusConnection* bus;
    ~Closing() { g_dbus_connection_close_sync(bus, nullptr, nullptr); }
  } closing{bus.get()};

  // A miner that is not running is not started for a find: the desktop starts it when the member wants it.
  Held<GAsyncResult> asked = wait.await([&](GAsyncReadyCallback ready, gpointer data) {
    g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", kMiner), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, wait.cancellable(), ready, data);
  });
  if (!asked) return false;
  GVariant* owned = g_dbus_connection_call_finish(bus.get(), asked.get(), &error);
  g_clear_error(&error);
  if (owned == nullptr) return false;
  gboolean running = FALSE;
  g_variant_get(owned, "(b)", &running);
  g_variant_unref(owned);
  if (!running) return false;

  Held<GAsyncResult> connected = wait.await([&](GAsyncReadyCallback ready, gpointer data) {
    tracker_sparql_connection_bus_new_async(kMiner, nullptr, bus.get(), wait.cancellable(), ready, data);
  });
  if (!connected) return false;
  Held<TrackerSparqlConnection> index(tracker_sparql_connection_bus_new_finish(connected.get(), &error));
  g_clear_error(&error);
  if (!index) return false;

  std::vector<std::string> urls;
  for (bool by_name : {true, false}) {
    if (!by_name && query.by_name) break;
    Held<TrackerSparqlStatement> statement(tracker_sparql_connection_query_statement(
        index.get(), by_name ? kByName : kByWords, wait.cancellable(), &error));
    g_clear_error(&error);
    if (!statement) return false;
    tracker_sparql_statement_bind_string(statement.get(), "scope", scope.c_str());
    if (by_name) tracker_sparql_statement_bind_string(statement.get(), "words", lower_words.get());
    else tracker_sparql_statement_bind_string(statement.get(), "phrase", phrase.c_str());
    tracker_sparql_statement_bind_int(statement.get(), "top", static_cast<gint64>(top));
    auto found = run(wait, statement.get());
    if (!found) return false;
    urls.insert(urls.end(), found->begin(), found->end());
  }

  std::set<fs::path> seen;
  std::vector<fs::path> paths;
  for (const std::string& url : urls) {
    if (paths.size() >= top) break;
    Text file(g_filename_from_uri(url.c_str(), nullptr, nullptr));
    if (!file) continue;
    fs::path path(file.get());
    if (seen.insert(path).second) paths.push_back(std::move(path));
  }
  *out = std::move(paths);
  return true;
}

}  // namespace dovrik::platform::host
