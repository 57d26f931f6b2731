/*
 * Runs the GTK window that shows the local page in a WebKit view and ties it to the rest of the
 * program. run starts the main loop, whose activate signal attaches the bridge, builds the view
 * and the window, loads the page and leaves the update check to a worker. Messages from the page
 * go to Bridge through received; scripts, window messages and file choosers come back through the
 * callbacks set in attachBridge, which post their work to the main thread. The handlers share
 * `frame`, whose window and view pointers become null when the window is destroyed.
 */
#include "app/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/capture.h"
#include "app/drop.h"
#include "app/navigation.h"
#include "app/pictures.h"
#include "app/proof.h"
#include "app/reveal.h"
#include "background/agent.h"
#include "background/updater.h"
#include "bridge/bridge.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/work.h"
#include "disk/walk.h"
#include "platform/os.h"
#include "system/privacy.h"

namespace Window {
namespace {

constexpr int wide = 1180, high = 760, leastWide = 1080, leastHigh = 700;

// A mouse press in screen coordinates, with the button and time that GTK needs to start moving a
// window.
struct Down {
    guint button = 0;
    double x = 0, y = 0;
    guint32 time = 0;
};

// The process has one window; everything here lives on the main thread.
struct Frame {
    Modes::Start start;
    GtkApplication* app = nullptr;
    // Both pointers are borrowed: GTK owns the widgets, and the destroy handler set in activate
    // nulls the pointers. Work that may arrive late has to test them first.
    GtkWindow* window = nullptr;
    WebKitWebView* web = nullptr;
    GtkCssProvider* colour = nullptr;
    std::string page;               // the page's file; "" when the bundle has none
    std::optional<Down> lastDown;   // the last left button press, for "drag"
    bool stepping = false;          // capture or end-to-end run under way
};
Frame frame;

// Runs a job on the thread of the default main context. Called from that thread inside the loop,
// the job runs at once; from another it is queued and the call returns, so whatever it captures by
// reference must outlive it. The job lives on the heap and is deleted by the destroy callback
// after its single run.
void onMain(std::function<void()> job) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void evaluate(const std::string& script) {
    // No callback is given, so the script's result and its errors are dropped, as is a script that
    // comes after the window is gone.
    if (frame.web)
        webkit_web_view_evaluate_javascript(frame.web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
}

void setLook(bool light) {
    // The preference colours GTK's own widgets, such as the menu bar, while the style sheet
    // colours the window behind the transparent view. Loading a sheet replaces the provider's
    // former one, so switching back and forth does not pile rules up.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", !light, nullptr);
    const char* css = light ? "window { background-color: rgb(96.1%, 96.1%, 96.9%); }"
                            : "window { background-color: rgb(4.3%, 4.3%, 5.1%); }";
    gtk_css_provider_load_from_data(frame.colour, css, -1, nullptr);
}

void windowMessage(const std::string& message) {
    if (message == "drag") {
        // The request comes from the page as a message, after the press event itself has been
        // handled, so the stored press stands in for it. Without one there is nothing to drag by.
        if (frame.lastDown && frame.window)
            gtk_window_begin_move_drag(frame.window, int(frame.lastDown->button), int(frame.lastDown->x),
                                       int(frame.lastDown->y), frame.lastDown->time);
        return;
    }
    // Any value other than "light" gives the dark look.
    if (message.starts_with("look:")) return setLook(message == "look:light");
    if (!message.starts_with("reveal:")) return;
    // The page says where the person looks that the item could not be shown.
    auto path = message.substr(7);
    // The path is captured by value, because the failure may be reported after this function has
    // returned, and from another thread.
    Reveal::show(path, [path] { Bridge::emit("unrevealed", path); });
}

std::vector<std::string> chooser(const Bridge::Choice& choice) {
    auto action = choice.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(choice.message.c_str(), frame.window, action,
                                                    "Отмена", GTK_RESPONSE_CANCEL,
                                                    choice.button.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::vector<std::string> chosen;
    // gtk_dialog_run spins a nested main loop: other posted jobs and signals keep running while
    // the dialog is open. Any answer but the accept button leaves the list empty.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) chosen.push_back(static_cast<char*>(n->data));
        // The names and the list both belong to the caller; they have been copied into strings by
        // now.
        g_slist_free_full(names, g_free);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

// The command's worker waits while the chooser runs modally on the main thread.
std::vector<std::string> choose(const Bridge::Choice& choice) {
    // Must be called from a worker while the main loop runs. Capturing by reference is sound here
    // because get() keeps this call, and so the promise and `choice`, alive until the job has
    // answered.
    std::promise<std::vector<std::string>> chosen;
    auto answer = chosen.get_future();
    // With no window the answer is an empty list; leaving the promise unset would keep the worker
    // waiting.
    onMain([&] { chosen.set_value(frame.window ? chooser(choice) : std::vector<std::string>{}); });
    return answer.get();
}

// Taking the clipboard over with nothing and letting go leaves it empty for every program.
// The worker that clears a privacy trace waits until it is done.
void clearClipboard() {
    std::promise<void> cleared;
    onMain([&] {
        // gtk_clipboard_clear works for the clipboard's owner, so the program first becomes the
        // owner by setting an empty text.
        GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(board, "", 0);
        gtk_clipboard_clear(board);
        cleared.set_value();
    });
    cleared.get_future().wait();
}

gboolean quitSoon(gpointer) {
    if (frame.app) g_application_quit(G_APPLICATION(frame.app));
    return G_SOURCE_REMOVE;
}

void attachBridge() {
    // Bridge may call these from worker threads, while GTK and WebKit must be used on the main
    // one. The queued callbacks copy their text, since the caller's string may be gone by the time
    // the job runs.
    Bridge::attach({
        .show = [](const std::string& script) { onMain([script] { evaluate(script); }); },
        .choose = choose,
        .window = [](const std::string& message) { onMain([message] { windowMessage(message); }); },
        // The swap script waits for this process to end; the page's answer goes out first.
        .leave = [] { onMain([] { g_timeout_add(300, quitSoon, nullptr); }); },
    });
    // Installed for end-to-end runs alone, so in other modes the page cannot reach the scratch
    // folder's commands.
    if (frame.start.proof) Bridge::first(Proof::run);
    Privacy::clipboard(clearClipboard);
}

void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages that are not strings are ignored.
    if (!jsc_value_is_string(value)) return;
    gchar* body = jsc_value_to_string(value);
    // The text is freed right after this call, so the pointer is good only while it lasts.
    Bridge::receive(body);
    g_free(body);
}

void picture(WebKitURISchemeRequest* request, gpointer) {
    // The answer may come later than this call: a thumbnail is made on a worker first, and the
    // lambda then finishes the request on the main thread.
    Pictures::serve(G_OBJECT(request), webkit_uri_scheme_request_get_uri(request),
                    [](GObject* r, const std::optional<Pictures::Picture>& p) {
                        auto* req = WEBKIT_URI_SCHEME_REQUEST(r);
                        if (!p) {
                            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "нет такой картинки");
                            webkit_uri_scheme_request_finish_error(req, error);
                            return g_error_free(error);
                        }
                        // g_bytes_new copies the picture, so the stream can be read after `p` is
                        // gone. The stream and the request take their own references, which is why
                        // both are released here.
                        GBytes* bytes = g_bytes_new(p->bytes.data(), p->bytes.size());
                        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                        webkit_uri_scheme_request_finish(req, stream, gint64(p->bytes.size()), p->type.c_str());
                        g_object_unref(stream);
                        g_bytes_unref(bytes);
                    });
}

// Decides where the view may go. TRUE means the decision was made here, FALSE leaves it to WebKit,
// as is done for responses. Requests for a new window are refused outright, and other navigation
// goes only where Navigation allows.
gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A load started by webkit_web_view_load_uri has the type OTHER; links, forms, reloads and
    // moves through history have types of their own and so are turned down.
    bool byProgram = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
    if (uri && Navigation::allowed(uri, byProgram, frame.page)) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean pressed(GtkWidget*, GdkEventButton* event, gpointer) {
    // The second press of a double click also arrives as an event of another type, which this test
    // leaves out. Screen coordinates are kept because the move needs them.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1)
        frame.lastDown = Down{event->button, event->x_root, event->y_root, event->time};
    // FALSE passes the press on, so the page still gets its click.
    return FALSE;
}

void dragData(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** u = list; *u; u++) uris.push_back(*u);
        g_strfreev(list);
    }
    // The addresses are kept under this drag's context; dropped commits them by the same context.
    Drop::keep(drag, uris);
}

gboolean dropped(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
    // The result of commit tells the source whether the drop was taken. FALSE after it says the
    // source must not delete its originals.
    gtk_drag_finish(drag, Drop::commit(drag), FALSE, time);
    // TRUE keeps the view's own drop handling from running as well.
    return TRUE;
}

// Capture and end-to-end runs start once the page is there, and once only.
void unattended() {
    // A later load in the same run would otherwise start the steps again.
    if (frame.stepping) return;
    auto quit = [] { g_application_quit(G_APPLICATION(frame.app)); };
    // When both modes are asked for, the capture wins. An ordinary start matches neither branch
    // and nothing happens.
    if (frame.start.shots) {
        frame.stepping = true;
        auto views = frame.start.only.empty() ? Modes::views() : frame.start.only;
        Capture::shots(frame.web, *frame.start.shots, views, quit);
    } else if (frame.start.proof) {
        frame.stepping = true;
        Capture::proof(frame.web, *frame.start.proof, quit);
    }
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // WebKit ends a failed load with this event too, so an unattended run starts even then.
    if (event == WEBKIT_LOAD_FINISHED) unattended();
}

// Compositing draws the page's layers through OpenGL. Where only software can draw (Mesa's
// llvmpipe: no GPU render node at all, or Mesa told to; Mesa's docs, envvars.rst), it costs the
// web process a copy of every layer and the page a slower first paint, for no smoother look:
// the page is then drawn without it.
bool softwareGL() {
    auto set = [](const char* name) { const char* v = getenv(name); return std::string(v ? v : ""); };
    auto forced = set("LIBGL_ALWAYS_SOFTWARE"), driver = set("GALLIUM_DRIVER");
    // "0" and "false" count as not forced, as does an unset variable.
    if ((!forced.empty() && forced != "0" && forced != "false") || driver == "llvmpipe" || driver == "softpipe")
        return true;
    std::error_code ec;
    // With the error code given, a missing or unreadable folder yields no entries and the answer
    // is software. Only render nodes count: a folder holding just "card0" gives true as well.
    for (auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
        if (e.path().filename().string().starts_with("renderD")) return false;
    return true;
}

WebKitWebView* makeView() {
    // The scheme is registered on a context of the view's own, before the view exists, so the
    // page's first picture request already finds its handler.
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bf", picture, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive with nobody listening.
    g_signal_connect(content, "script-message-received::bf", G_CALLBACK(received), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bf");
    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
    // The view took its own references when it was made, so these are let go. The view itself is
    // returned with a floating reference, which the box in activate takes over.
    g_object_unref(context);
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(web);
    // The page's module scripts and styles are files beside it.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    // The unattended modes leave the page's console in the output, for whoever reads the run.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, frame.start.shots || frame.start.proof);
    if (softwareGL()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // With an alpha of 0 the window's colour from setLook shows wherever the page has not painted.
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web, &clear);

    g_signal_connect(web, "decide-policy", G_CALLBACK(decide), nullptr);
    g_signal_connect(web, "load-changed", G_CALLBACK(loaded), nullptr);
    g_signal_connect(web, "button-press-event", G_CALLBACK(pressed), nullptr);
    g_signal_connect(web, "drag-data-received", G_CALLBACK(dragData), nullptr);
    g_signal_connect(web, "drag-drop", G_CALLBACK(dropped), nullptr);
    return web;
}

// The window's size is kept between runs; it always opens centred.
void rememberFrame() {
    // Once the window is destroyed there is nothing to measure, and what was saved before stays.
    if (!frame.window) return;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(frame.window, &x, &y);
    gtk_window_get_size(frame.window, &w, &h);
    Prefs::set("BrinefoldMain", {{"x", x}, {"y", y}, {"w", w}, {"h", h}});
}

std::pair<int, int> rememberedSize() {
    auto saved = Prefs::map("BrinefoldMain");
    // A missing entry or one that is not a number gives the fallback, and a smaller one is raised:
    // a saved width of 900 opens at 1080, no saved width at 1180.
    auto side = [&](const char* key, int least, int fallback) {
        auto it = saved.find(key);
        if (it == saved.end() || !it->is_number()) return fallback;
        return std::max(least, it->get<int>());
    };
    return {side("w", leastWide, wide), side("h", leastHigh, high)};
}

gboolean closing(GtkWidget*, GdkEvent*, gpointer) {
    // Done here because the window can still be measured. FALSE then lets GTK destroy it, and
    // closing the last window ends the application.
    rememberFrame();
    return FALSE;
}

void editing(const char* command) {
    if (frame.web) webkit_web_view_execute_editing_command(frame.web, command);
}

// The one handler behind the menu items, which tells them apart by name: an action added in
// menuBar needs a branch here, or choosing it does nothing.
void act(GSimpleAction* action, GVariant*, gpointer) {
    std::string name = g_action_get_name(G_ACTION(action));
    if (name == "about") {
        auto version = Updater::version();
        gtk_show_about_dialog(frame.window, "program-name", "Brinefold", "version", version.c_str(),
                              "comments", "Освобождает место на диске и следит за системой", nullptr);
    } else if (name == "hide" || name == "minimize") {
        gtk_window_iconify(frame.window);
    } else if (name == "quit") {
        // g_application_quit ends the loop without a delete-event, so closing would not run and
        // the frame has to be saved first. "close" needs no such step, as gtk_window_close sends
        // that event.
        rememberFrame();
        g_application_quit(G_APPLICATION(frame.app));
    } else if (name == "close") {
        gtk_window_close(frame.window);
    } else if (name == "cut") {
        editing(WEBKIT_EDITING_COMMAND_CUT);
    } else if (name == "copy") {
        editing(WEBKIT_EDITING_COMMAND_COPY);
    } else if (name == "paste") {
        editing(WEBKIT_EDITING_COMMAND_PASTE);
    } else if (name == "all") {
        editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    }
}

// `action` is the name without its "app." prefix, and `key` is the letter pressed with Control, ""
// for no shortcut.
struct Item {
    const char* title;
    const char* action;
    const char* key;
};

// Builds a menu with one section per inner list, and on the way registers each item's action and
// shortcut with the application. frame.app must therefore be set before it is called.
GMenu* menuOf(std::initializer_list<std::initializer_list<Item>> sections) {
    GMenu* menu = g_menu_new();
    for (auto& section : sections) {
        GMenu* part = g_menu_new();
        for (auto& item : section) {
            g_menu_append(part, item.title, (std::string("app.") + item.action).c_str());
            // "q" becomes "<Control>q". The string is a named variable because `accels` points
            // into it.
            auto accel = std::string("<Control>") + item.key;
            const char* accels[] = {accel.c_str(), nullptr};
            if (*item.key) gtk_application_set_accels_for_action(frame.app, (std::string("app.") + item.action).c_str(), accels);
            GSimpleAction* action = g_simple_action_new(item.action, nullptr);
            g_signal_connect(action, "activate", G_CALLBACK(act), nullptr);
            g_action_map_add_action(G_ACTION_MAP(frame.app), G_ACTION(action));
            g_object_unref(action);
        }
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
        g_object_unref(part);
    }
    return menu;
}

GtkWidget* menuBar() {
    GMenu* bar = g_menu_new();
    GMenu* app = menuOf({{{"О программе Brinefold", "about", ""}},
                         {{"Скрыть Brinefold", "hide", "h"}, {"Завершить Brinefold", "quit", "q"}}});
    GMenu* edit = menuOf({{{"Вырезать", "cut", "x"}, {"Скопировать", "copy", "c"},
                           {"Вставить", "paste", "v"}, {"Выбрать все", "all", "a"}}});
    GMenu* window = menuOf({{{"Свернуть", "minimize", "m"}, {"Закрыть", "close", "w"}}});
    g_menu_append_submenu(bar, "Brinefold", G_MENU_MODEL(app));
    g_menu_append_submenu(bar, "Правка", G_MENU_MODEL(edit));
    g_menu_append_submenu(bar, "Окно", G_MENU_MODEL(window));
    // The items' "app." actions are found through the application window that holds the bar, so
    // the widget works once it is packed there.
    GtkWidget* widget = gtk_menu_bar_new_from_model(G_MENU_MODEL(bar));
    // The bar holds the submenus and the widget holds the bar, so these references are no longer
    // needed.
    for (auto* m : {bar, app, edit, window}) g_object_unref(m);
    return widget;
}

// An empty result means there is no page to load, and Navigation::allowed then refuses every
// address.
std::string pageFile() {
    auto own = os::ownFiles();
    if (!own) return "";
    auto file = *own + "/Resources/index.html";
    return exists(file) ? file : "";
}

void activate(GtkApplication* app, gpointer) {
    // Set first, because menuOf and the quit callbacks reach the application through it.
    frame.app = app;
    attachBridge();
    frame.web = makeView();

    frame.window = GTK_WINDOW(gtk_application_window_new(app));
    // The program packs its own bar above the page, so GTK is kept from showing another one.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(frame.window), FALSE);
    gtk_window_set_title(frame.window, "Brinefold");
    frame.colour = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(frame.colour),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Dark until the page sends a "look:" message. The provider has to exist by now, since setLook
    // loads the colours into it.
    setLook(false);

    // The page keeps its 1180 x 760 (at least 1080 x 700) below the menu bar.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = menuBar();
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(frame.web), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(frame.window), box);
    // A hidden widget reports a height of 0, so the contents are shown before the bar is measured.
    // The window itself appears at the end, once its size and position are set.
    gtk_widget_show_all(box);
    int barHigh = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &barHigh);
    GdkGeometry least = {};
    least.min_width = leastWide;
    // With a bar 30 high, the least height of 700 becomes 730, so the bar takes nothing from the
    // page.
    least.min_height = leastHigh + barHigh;
    gtk_window_set_geometry_hints(frame.window, nullptr, &least, GDK_HINT_MIN_SIZE);
    // Unattended runs ignore the saved size, so their pictures do not depend on how the window was
    // last left.
    auto [w, h] = frame.start.shots || frame.start.proof ? std::pair(wide, high) : rememberedSize();
    gtk_window_set_default_size(frame.window, w, h + barHigh);
    gtk_window_set_position(frame.window, GTK_WIN_POS_CENTER);
    g_signal_connect(frame.window, "delete-event", G_CALLBACK(closing), nullptr);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(frame.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
        frame.window = nullptr;
        frame.web = nullptr;
    }), nullptr);

    // Without its page the window stays empty but working; an unattended run still writes
    // what it finds, so a missing page never leaves it waiting.
    frame.page = pageFile();
    if (frame.page.empty()) {
        unattended();
    } else {
        // frame.page is already set, as decide compares this very load with it. The address has
        // spaces and Cyrillic escaped, and Navigation unescapes it before comparing.
        gchar* uri = g_filename_to_uri(frame.page.c_str(), nullptr, nullptr);
        webkit_web_view_load_uri(frame.web, uri);
        g_free(uri);
    }
    gtk_window_present(frame.window);
    // Typing and the editing commands then go to the page from the start.
    gtk_widget_grab_focus(GTK_WIDGET(frame.web));
    // The mode is copied in, so the worker does not read `frame`, which belongs to the main
    // thread.
    Work::submit([shots = bool(frame.start.shots)] {
        Agent::sync();
        // The agent is synced in every mode, but the check for updates stops here for captures,
        // when the setting is off, or when updates are not offered. An unset "auto" counts as on.
        if (shots || !Prefs::flag("auto", true) || !Updater::offered()) return;
        // Holds up one worker for six seconds, not the window.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        auto update = Updater::check();
        if (update.value("ready", false)) Bridge::emit("update", update);
    });
}

}  // namespace

int run(const Modes::Start& start) {
    frame.start = start;
    // Set before the loop starts, so it holds by the time the page can send its first command.
    Bridge::onlyLooking = bool(start.shots);
    // Each start gets its own process and window instead of waking one that already runs.
    GtkApplication* app = gtk_application_new("com.thornquillow.brinefold", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    // GTK is given the program's name alone; the real options were read into `start`, and GTK
    // would reject those it does not know.
    char name[] = "brinefold";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    // A walk in progress ends instead of holding the exit up.
    Walk::shared().stop = true;
    Walk::candidates().stop = true;
    Walk::shown().stop = true;
    // Answers that arrive from now on have no page to go to.
    Bridge::attach({});
    // clearClipboard waits for a job on the main loop, which has ended: a worker calling it from
    // now on would wait for good.
    Privacy::clipboard(nullptr);
    frame.web = nullptr;
    frame.window = nullptr;
    g_object_unref(app);
    return status;
}

}  // namespace Window

// The entry the program looks up when it loads the window module.
extern "C" int brinefold_window_run(const Modes::Start& start) {
    // C linkage keeps the name unmangled, so a lookup by its plain text finds it.
    return Window::run(start);
}
