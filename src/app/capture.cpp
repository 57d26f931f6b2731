/*
 * Drives a loaded web view through a chain of asynchronous GLib and WebKit callbacks, either
 * photographing a list of views or running a check script and saving its record. For pictures, one
 * heap object carries the state along the chain: a view is requested, polled until it settles,
 * snapped, and then the next is requested. After the last view the page's log is written, the
 * state is freed and the caller's callback runs. Nothing here blocks, so the main loop has to keep
 * running, and the web view must stay alive until that callback.
 */
#include "app/capture.h"

#include <filesystem>
#include <fstream>

#include "app/proof.h"
#include "bridge/bridge.h"
#include "core/paths.h"

namespace Capture {
namespace {

// A view that never stops loading is captured as it is after this long.
constexpr double patience = 60;

// Allocated in shots() and deleted in finish(). The steps pass it on as a bare pointer, which
// works because each one hands over to a single successor and doesn't touch it afterwards.
struct Shots {
    WebKitWebView* web;
    std::string dir;
    std::vector<std::string> views;
    size_t at = 0;
    Date began = 0;
    std::function<void()> finished;
};

using Then = std::function<void(JSCValue* value, const std::string& error)>;

// The continuation is moved to the heap to survive until WebKit answers, and the unique_ptr in the
// callback frees it. It may be empty when the result doesn't matter. On failure it gets a null
// value and the error text. The value is released right after the call, so a continuation must not
// keep it.
void evaluate(WebKitWebView* web, const std::string& script, Then then) {
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Then> then(static_cast<Then*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (*then) (*then)(value, error ? error->message : "");
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
        },
        new Then(std::move(then)));
}

// Null and non-string results both become an empty string, which callers treat as having no
// answer.
std::string text(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return "";
    gchar* s = jsc_value_to_string(value);
    std::string out = s;
    g_free(s);
    return out;
}

// Runs the job once. Returning G_SOURCE_REMOVE ends the timer, and GLib then calls the last
// function to delete the job.
void later(int ms, std::function<void()> job) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(ms),
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Declared early because the steps form a loop: next, poll, snap, then next again.
void next(Shots* run);

void snap(Shots* run) {
    webkit_web_view_get_snapshot(
        run->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* run = static_cast<Shots*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            // A failed snapshot leaves no picture for that view, but the run still moves on to the
            // next.
            if (surface) {
                auto file = run->dir + "/" + run->views[run->at] + ".png";
                cairo_surface_write_to_png(surface, file.c_str());
                cairo_surface_destroy(surface);
            }
            run->at++;
            next(run);
        },
        run);
}

// Loading, or still moving into place: a view fades and rises in once loaded, and a picture
// taken meanwhile shows it half there. Endless animations (a spinner) do not count.
const char* busy =
    "!!document.querySelector('.view .load') || document.getAnimations().some(a => "
    "a.playState === 'running' && a.effect && isFinite(a.effect.getComputedTiming().endTime))";

// A script error counts as not loading, so the view is snapped at once. Otherwise it looks again
// every 100 ms: still busy at 59 seconds means another look, at 60 the picture is taken anyway.
void poll(Shots* run) {
    evaluate(run->web, busy, [run](JSCValue* value, const std::string&) {
        bool loading = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (loading && now() - run->began < patience) return later(100, [run] { poll(run); });
        snap(run);
    });
}

void finish(Shots* run) {
    evaluate(run->web, "JSON.stringify(window.__log || [])", [run](JSCValue* value, const std::string& error) {
        auto log = text(value);
        write(run->dir + "/log.json", !log.empty() ? log : Value::array({"log.json: " + error}).dump());
        // Written after the log, so whoever waits for this file finds log.json already closed.
        write(run->dir + "/done", "");
        // Moved out first because the callback lives inside the object being deleted.
        auto finished = std::move(run->finished);
        delete run;
        finished();
    });
}

void next(Shots* run) {
    if (run->at == run->views.size()) return finish(run);
    // The view's name reaches the page as a string literal, whatever --only said.
    evaluate(run->web, "window.__go && __go(" + Bridge::js(run->views[run->at]) + ".v)", nullptr);
    run->began = now();
    // The view marks itself as loading as soon as it is asked to show; a first look a moment
    // later sees that mark.
    later(200, [run] { poll(run); });
}

}  // namespace

void shots(WebKitWebView* web, const std::string& dir, const std::vector<std::string>& views,
           std::function<void()> finished) {
    auto* run = new Shots{web, dir, views, 0, 0, std::move(finished)};
    later(2000, [run] {
        std::error_code ec;
        // The error code overload keeps a failure from throwing out through GLib's C code.
        std::filesystem::create_directories(run->dir, ec);
        next(run);
    });
}

// Unlike evaluate(), this WebKit call waits for a promise the script returns. An empty or
// non-string result is replaced by a record holding the error, so the file has content either way.
void proof(WebKitWebView* web, const std::string& file, std::function<void()> finished) {
    struct Check {
        std::string file;
        std::function<void()> finished;
    };
    later(2000, [web, run = new Check{file, std::move(finished)}] {
        webkit_web_view_call_async_javascript_function(
            web, Proof::script().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Check> run(static_cast<Check*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                auto record = text(value);
                if (record.empty()) record = Value{{"error", error ? error->message : "no record"}}.dump();
                write(run->file, record);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);
                run->finished();
            },
            run);
    });
}

}  // namespace Capture
