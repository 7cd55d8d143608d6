// A window with one focused text field, driven over stdin/stdout by typing tests and the
// typing benchmark. Prints "ready" once it has the keyboard focus. Commands, one a line:
//   text   -> "<byte count>\n" then the field's content
//   keys   -> the same for the characters of every key press the window received, as a
//             terminal would read them (Return as CR, Escape as ESC, ...)
//   ctrl-keys -> "<count>\n": how many of those key presses came with Ctrl held
//   clear  -> empties the field and forgets the key presses, answers "ok"
//   focus  -> takes the keyboard focus, answers "ok" once the X server has given it
//   quit   -> answers like "text", then exits (also on end of input or window close)
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* top = nullptr;
GtkTextBuffer* buffer = nullptr;
bool announced = false;
std::string pressed;  // the characters of the key presses since the last "clear"
unsigned long ctrl_presses = 0;

void print_bytes(const std::string& content) {
  std::printf("%zu\n", content.size());
  std::fwrite(content.data(), 1, content.size(), stdout);
  std::fflush(stdout);
}

void print_content() {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string content = text;
  g_free(text);
  print_bytes(content);
}

// Runs before the field sees the key; the field's own handling goes on.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (gunichar c = gdk_keyval_to_unicode(event->keyval)) {
    if (event->state & GDK_CONTROL_MASK) ++ctrl_presses;
    char utf8[6];
    pressed.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!announced) {
    announced = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
  return FALSE;
}

void take_focus() {
  // Without a window manager nobody else hands out the focus.
  gtk_window_present(GTK_WINDOW(top));
  gdk_window_focus(gtk_widget_get_window(top), GDK_CURRENT_TIME);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  take_focus();
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  print_content();
  gtk_main_quit();
  return TRUE;
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = G_IO_STATUS_EOF;
  if (condition & G_IO_IN) status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return TRUE;
  std::string command = line ? std::string(line, length) : std::string();
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (status != G_IO_STATUS_NORMAL || command == "quit") {
    print_content();
    gtk_main_quit();
    return FALSE;
  }
  if (command == "text") {
    print_content();
  } else if (command == "keys") {
    print_bytes(pressed);
  } else if (command == "ctrl-keys") {
    std::printf("%lu\n", ctrl_presses);
    std::fflush(stdout);
  } else if (command == "focus") {
    take_focus();
    gdk_display_sync(gdk_display_get_default());
    std::printf("ok\n");
    std::fflush(stdout);
  } else if (command == "clear") {
    gtk_text_buffer_set_text(buffer, "", 0);
    pressed.clear();
    ctrl_presses = 0;
    std::printf("ok\n");
    std::fflush(stdout);
  } else {
    std::printf("unknown command\n");
    std::fflush(stdout);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bus needed for a test field
  gtk_init(&argc, &argv);
  GtkWidget* window = top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Typing target");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* view = gtk_text_view_new();
  // Keys that arrive with Ctrl held would open the emoji chooser (Ctrl+. and Ctrl+;), which then
  // takes the keys that follow into its search: the tests look at what typing did, not at that.
  gtk_text_view_set_input_hints(GTK_TEXT_VIEW(view), GTK_INPUT_HINT_NO_EMOJI);
  buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_container_add(GTK_CONTAINER(window), scroll);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
  g_io_channel_unref(input);  // the watch keeps its own reference
  gtk_main();
  return 0;
}
