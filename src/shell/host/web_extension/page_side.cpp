// The web process's part of the command channel. Each frame gets `window.dovrik` in its own page world; a call
// goes to the program with the address the frame has committed, which the page's scripts cannot change, and
// its answer goes back to that frame alone.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "shell/host/web_views.h"

namespace {

using dovrik::shell::host::kAnswerMessage;
using dovrik::shell::host::kCallMessage;

// Makes the frame's `dovrik` object around the native `post`; answers the function that settles a call.
constexpr const char* kBridge = R"js((function (post) {
  "use strict";
  var pending = new Map();
  var next = 1;
  var listeners = new Map();
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, [resolve, reject]);
      post(id, JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }));
    });
  }
  function listen(event, handler) {
    var set = listeners.get(event) || new Set();
    set.add(handler);
    listeners.set(event, set);
    return function () { set.delete(handler); };
  }
  function deliver(event, payload) {
    var set = listeners.get(event);
    if (set) set.forEach(function (h) { try { h(payload); } catch (e) { console.error(e); } });
    window.dispatchEvent(new CustomEvent("dovrik:" + event, { detail: payload }));
  }
  Object.defineProperty(window, "dovrik", {
    value: Object.freeze({ invoke: invoke, listen: listen, deliver: deliver }),
    configurable: false, enumerable: false, writable: false
  });
  return function (id, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var answer = JSON.parse(text);
    if (answer.ok) call[0](answer.value);
    else call[1](answer.error);
  };
}))js";

struct FrameSide {
  WebKitWebPage* page = nullptr;  // outlives its frames
  WebKitFrame* frame = nullptr;
  JSCValue* settle = nullptr;
  ~FrameSide() {
    if (settle) g_object_unref(settle);
    if (frame) g_object_unref(frame);
  }
};

struct PendingCall {
  std::shared_ptr<FrameSide> side;
  int id;
};

void settle(const FrameSide& side, int id, const char* text) {
  if (!side.settle) return;
  JSCValue* done = jsc_value_function_call(side.settle, G_TYPE_INT, id, G_TYPE_STRING, text, G_TYPE_NONE);
  if (done) g_object_unref(done);
}

void answered(GObject* page, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  if (reply == nullptr) {
    settle(*call->side, call->id, R"({"ok":false,"error":"The program did not answer."})");
    if (error) g_error_free(error);
    return;
  }
  GVariant* text = webkit_user_message_get_parameters(reply);
  if (text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) settle(*call->side, call->id, g_variant_get_string(text, nullptr));
  g_object_unref(reply);
}

void post(int id, const char* text, gpointer data) {
  auto side = *static_cast<std::shared_ptr<FrameSide>*>(data);
  const char* uri = webkit_frame_get_uri(side->frame);
  WebKitUserMessage* message =
      webkit_user_message_new(kCallMessage, g_variant_new("(ss)", uri ? uri : "", text ? text : ""));
  webkit_web_page_send_message_to_view(side->page, message, nullptr, answered, new PendingCall{side, id});
}

void window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  auto side = std::make_shared<FrameSide>();
  side->page = page;
  side->frame = WEBKIT_FRAME(g_object_ref(frame));
  JSCValue* native = jsc_value_new_function(
      js, "post", G_CALLBACK(post), new std::shared_ptr<FrameSide>(side),
      [](gpointer data) { delete static_cast<std::shared_ptr<FrameSide>*>(data); }, G_TYPE_NONE, 2, G_TYPE_INT,
      G_TYPE_STRING);
  JSCValue* maker = jsc_context_evaluate(js, kBridge, -1);
  side->settle = jsc_value_function_call(maker, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  g_object_unref(maker);
  g_object_unref(native);
  g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared), nullptr);
}
