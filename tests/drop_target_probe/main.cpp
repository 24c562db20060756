// A small GTK window that takes files dropped on it as a file manager's folder does: it copies each dropped file
// into the folder named by --into and tells the source the drop is done. With --refuse it turns every drop down.
// It stands at --at X Y, 400 × 400. What happens is written, one line each, to the file named by --events:
// "ready" once it is shown, "over" when a drag first comes over it, "over again" at the drag's next move there (the
// source has heard that the drop would be taken), then "copied <names>" or "refused".
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::FILE* events = nullptr;
std::string into;
bool refuse = false;
int moves_over = 0;

void note(const std::string& line) {
  if (events == nullptr) return;
  std::fprintf(events, "%s\n", line.c_str());
  std::fflush(events);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  note("ready");
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (++moves_over <= 2) note(moves_over == 1 ? "over" : "over again");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (refuse) {
    note("refused");
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  bool copied = uris != nullptr;
  std::string names;
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    GFile* from = g_file_new_for_uri(*uri);
    gchar* base = g_file_get_basename(from);
    std::string name = base != nullptr ? base : "";
    g_free(base);
    GFile* to = g_file_new_for_path((into + "/" + name).c_str());
    copied = g_file_copy(from, to, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, nullptr) && copied;
    g_object_unref(to);
    g_object_unref(from);
    names += " " + name;
  }
  g_strfreev(uris);
  note(copied ? "copied" + names : "failed" + names);
  gtk_drag_finish(context, copied ? TRUE : FALSE, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int x = 0, y = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) events = std::fopen(argv[++i], "a");
    else if (std::strcmp(argv[i], "--into") == 0 && i + 1 < argc) into = argv[++i];
    else if (std::strcmp(argv[i], "--refuse") == 0) refuse = true;
    else if (std::strcmp(argv[i], "--at") == 0 && i + 2 < argc) {
      x = std::atoi(argv[++i]);
      y = std::atoi(argv[++i]);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drop target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window, GtkDestDefaults(0), &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
