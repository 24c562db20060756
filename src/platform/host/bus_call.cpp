/*
 * Opens a connection of its own to the message bus at the given address, turns the item's path
 * into a file URI and waits while the file manager is asked to show it. Smart pointers hold the
 * connection, errors, URI and reply, so each early return releases them.
 */
#include "platform/host/bus_call.h"

#include <memory>

#include <gio/gio.h>

namespace dovrik::platform::host {
namespace {

constexpr int kCallTimeoutMs = 5000;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

}  // namespace

bool show_over_bus(const std::string& address, const char* method, const std::filesystem::path& item) {
  GError* raw_error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!bus) return false;
  // GLib wants the error pointer null before each call that may set it.
  raw_error = nullptr;
  // Null for a relative path, since a file URI needs an absolute one.
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(item.c_str(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!uri) return false;

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  raw_error = nullptr;
  // The call takes over the floating argument tuple, which has used up the builder, so neither is
  // freed here.
  std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      method, g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &raw_error));
  error.reset(raw_error);
  return reply != nullptr;
}

}  // namespace dovrik::platform::host
