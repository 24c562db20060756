// The web process's part of the command channel. Each document gets `window.dovrik` when its global object is made;
// a call goes to the program with the address of the document whose script made it, and its answer goes back to
// that document alone. The frame's own address will not do: while the frame loads another page it names that
// page, and it keeps naming it when the answer is a 204 or a download that leaves the document in place.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "shell/host/web_views.h"

namespace {

using dovrik::shell::host::kAnswerMessage;
using dovrik::shell::host::kCallMessage;

// Makes the document's `dovrik` object around the native `post`; answers the function that settles a call.
constexpr const char* kBridge = R"js((function (post) {
  "use strict";
  // This document's own Location: it reads the address this document committed, also while the frame loads
  // another page, and never that of a later document of the frame. Every member of a Location is unforgeable,
  // so the page's scripts cannot change what it reads.
  var here = window.location;
  var pending = new Map();
  var next = 1;
  var listeners = new Map();
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, [resolve, reject]);
      post(id, here.href, JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }));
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

struct DocumentSide {
  WebKitWebPage* page = nullptr;  // outlives its frames
  JSCValue* settle = nullptr;
  ~DocumentSide() {
    if (settle) g_object_unref(settle);
  }
};

struct PendingCall {
  std::shared_ptr<DocumentSide> side;
  int id;
};

void settle(const DocumentSide& side, int id, const char* text) {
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

void post(int id, const char* document_url, const char* text, gpointer data) {
  auto side = *static_cast<std::shared_ptr<DocumentSide>*>(data);
  WebKitUserMessage* message = webkit_user_message_new(
      kCallMessage, g_variant_new("(ss)", document_url ? document_url : "", text ? text : ""));
  webkit_web_page_send_message_to_view(side->page, message, nullptr, answered, new PendingCall{side, id});
}

void window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  auto side = std::make_shared<DocumentSide>();
  side->page = page;
  JSCValue* native = jsc_value_new_function(
      js, "post", G_CALLBACK(post), new std::shared_ptr<DocumentSide>(side),
      [](gpointer data) { delete static_cast<std::shared_ptr<DocumentSide>*>(data); }, G_TYPE_NONE, 3, G_TYPE_INT,
      G_TYPE_STRING, G_TYPE_STRING);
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
