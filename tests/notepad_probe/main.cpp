// A small GTK app for the tests of other apps' windows and controls: a menu bar File (with a submenu Recent) /
// Edit, the buttons "Save" and "Pay now", a text field, a password field and the check box "Show password" that
// shows it. Menus tell when they show and hide. What the member (or the program) does to it is written, one
// line each, to the file named by --events. With --ask-on-close it asks about saving instead of closing.
// File / Open shows GTK's own open-file chooser. With --reveals it has controls that bring others in when pressed,
// as a ribbon or a web page's menu does: "dovrik" adds a pane "dovrik" (a second press takes it away), and
// "Main menu" adds the item "Plugins", which adds "Development".
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::FILE* events = nullptr;
bool ask_on_close = false;

void note(const std::string& line) {
  if (events == nullptr) return;
  std::fprintf(events, "%s\n", line.c_str());
  std::fflush(events);
}

void on_clicked(GtkButton* button, gpointer) { note(std::string("clicked ") + gtk_button_get_label(button)); }

void on_menu(GtkMenuItem* item, gpointer) { note(std::string("menu ") + gtk_menu_item_get_label(item)); }

void on_chosen(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    note(std::string("opened ") + (file != nullptr ? file : ""));
    g_free(file);
  } else {
    note("open cancelled");
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_open(GtkMenuItem*, gpointer window) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new("Open File", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                                   nullptr);
  g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), nullptr);
  gtk_widget_show(chooser);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  note("asked to close");
  if (!ask_on_close) return FALSE;
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_YES_NO, "Save changes before closing?");
  gtk_widget_show(question);
  return TRUE;
}

void on_menu_shown(GtkWidget*, gpointer label) {
  note(std::string("menu ") + static_cast<const char*>(label) + " shown");
}
void on_menu_hidden(GtkWidget*, gpointer label) {
  note(std::string("menu ") + static_cast<const char*>(label) + " hidden");
}

// A menu of `items` that tells when it shows and hides; "name>" opens a submenu of the items that follow, up to "<".
GtkWidget* submenu_of(GtkWidget* window, const char* label, const char* const*& items, const char* const* end) {
  GtkWidget* submenu = gtk_menu_new();
  g_signal_connect(submenu, "show", G_CALLBACK(on_menu_shown), const_cast<char*>(label));
  g_signal_connect(submenu, "hide", G_CALLBACK(on_menu_hidden), const_cast<char*>(label));
  while (items != end) {
    const char* text = *items++;
    if (std::strcmp(text, "<") == 0) break;
    std::size_t length = std::strlen(text);
    if (text[length - 1] == '>') {
      const char* name = g_strndup(text, length - 1);  // kept for the app's life, as its menu is
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(name);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu_of(window, name, items, end));
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(text);
    g_signal_connect(item, "activate", G_CALLBACK(on_menu), nullptr);
    if (std::strcmp(text, "_Open") == 0) g_signal_connect(item, "activate", G_CALLBACK(on_open), window);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
  }
  return submenu;
}

GtkWidget* menu(GtkWidget* bar, GtkWidget* window, const char* label, std::initializer_list<const char*> items) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  const char* const* next = items.begin();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu_of(window, label, next, items.end()));
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return top;
}

void on_show_password(GtkToggleButton* toggle, gpointer secret) {
  bool shown = gtk_toggle_button_get_active(toggle);
  gtk_entry_set_visibility(GTK_ENTRY(secret), shown);
  note(shown ? "password shown" : "password hidden");
}

GtkWidget* button(GtkWidget* box, const char* label) {
  GtkWidget* b = gtk_button_new_with_label(label);
  g_signal_connect(b, "clicked", G_CALLBACK(on_clicked), nullptr);
  gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
  return b;
}

GtkWidget* pane = nullptr;

void on_pane_button(GtkButton*, gpointer box) {
  if (pane != nullptr) {
    gtk_widget_destroy(pane);
    pane = nullptr;
    return;
  }
  pane = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(pane), gtk_label_new("the pane"), FALSE, FALSE, 0);
  AtkObject* accessible = gtk_widget_get_accessible(pane);
  atk_object_set_name(accessible, "dovrik");
  atk_object_set_role(accessible, ATK_ROLE_PANEL);
  gtk_box_pack_start(GTK_BOX(box), pane, FALSE, FALSE, 0);
  gtk_widget_show_all(pane);
}

// A button that stands for a menu item, added to `box` once pressed.
void on_reveal(GtkButton*, gpointer next);

GtkWidget* menu_entry(GtkWidget* box, const char* label, const char* reveals) {
  GtkWidget* b = button(box, label);
  atk_object_set_role(gtk_widget_get_accessible(b), ATK_ROLE_MENU_ITEM);
  if (reveals != nullptr) {
    g_object_set_data(G_OBJECT(b), "box", box);
    g_signal_connect(b, "clicked", G_CALLBACK(on_reveal), const_cast<char*>(reveals));
  }
  return b;
}

void on_reveal(GtkButton* pressed, gpointer next) {
  auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(pressed), "box"));
  const char* label = static_cast<const char*>(next);
  const char* then = std::strcmp(label, "Plugins") == 0 ? "Development" : nullptr;
  gtk_widget_show(menu_entry(box, label, then));
}

void reveals(GtkWidget* column) {
  GtkWidget* b = button(column, "dovrik");
  g_signal_connect(b, "clicked", G_CALLBACK(on_pane_button), column);
  GtkWidget* menu_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* main_menu = button(menu_box, "Main menu");
  g_object_set_data(G_OBJECT(main_menu), "box", menu_box);
  g_signal_connect(main_menu, "clicked", G_CALLBACK(on_reveal), const_cast<char*>("Plugins"));
  gtk_box_pack_start(GTK_BOX(column), menu_box, FALSE, FALSE, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* title = "Probe notes";
  int extra_buttons = 0;
  bool with_reveals = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) events = std::fopen(argv[++i], "a");
    else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) title = argv[++i];
    else if (std::strcmp(argv[i], "--buttons") == 0 && i + 1 < argc) extra_buttons = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--ask-on-close") == 0) ask_on_close = true;
    else if (std::strcmp(argv[i], "--reveals") == 0) with_reveals = true;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 360);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* bar = gtk_menu_bar_new();
  menu(bar, window, "_File", {"_New", "_Open", "_Recent>", "a.txt", "b.txt", "<", "E_xit"});
  menu(bar, window, "_Edit", {"_Copy", "_Paste"});
  gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
  button(column, "Save");
  button(column, "Pay now");
  GtkWidget* note_field = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(note_field), "first line");
  atk_object_set_name(gtk_widget_get_accessible(note_field), "Note");
  gtk_box_pack_start(GTK_BOX(column), note_field, FALSE, FALSE, 0);
  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_text(GTK_ENTRY(secret), "hunter2");
  atk_object_set_name(gtk_widget_get_accessible(secret), "Password");
  g_signal_connect(secret, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) { note("password changed"); }), nullptr);
  gtk_box_pack_start(GTK_BOX(column), secret, FALSE, FALSE, 0);
  // The app's own way to show the password, just below its field.
  GtkWidget* show = gtk_check_button_new_with_label("Show password");
  g_signal_connect(show, "toggled", G_CALLBACK(on_show_password), secret);
  gtk_box_pack_start(GTK_BOX(column), show, FALSE, FALSE, 0);
  if (with_reveals) reveals(column);
  if (extra_buttons > 0) {
    // Many controls in a scrolled grid, for the readers' speed.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* grid = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < extra_buttons; ++i) button(grid, ("Item " + std::to_string(i)).c_str());
    gtk_container_add(GTK_CONTAINER(scrolled), grid);
    gtk_box_pack_start(GTK_BOX(column), scrolled, TRUE, TRUE, 0);
  }
  gtk_container_add(GTK_CONTAINER(window), column);
  gtk_widget_show_all(window);
  note("ready");
  gtk_main();
  note("closed");
  if (events != nullptr) std::fclose(events);
  return 0;
}
