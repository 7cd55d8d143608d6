/*
 * Produces the two scripts run in each page: the bridge, which sends commands to the host as JSON
 * text carrying the window's token and hands events back to page handlers, and the shell's link
 * script, which sends certain link clicks through that bridge. Replies are read as {"ok": value}
 * or {"error": text}, the shape PendingReply::settle writes. Events arrive through
 * window.__VELQUOR_DELIVER__, which Runtime::deliver_to calls with [handler id, listener id]
 * pairs.
 */
#include "platform/framework/bridge_script.hpp"

namespace vq::framework {

// The script returns at once when window.__VELQUOR__ already exists, so a second injection keeps
// the first bridge and its handlers. listen registers the handler before asking the host, so that
// its id can be sent, and removes it again if the host refuses.
std::string bridge_script(std::string_view token) {
  std::string script = R"JS((function () {
  'use strict';
  if (window.__VELQUOR__) return;
  var token = '@TOKEN@';
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquor;
  var handlers = new Map();
  var nextHandler = 1;

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    var body;
    try {
      body = JSON.stringify({ cmd: cmd, args: args === undefined ? {} : args, token: token });
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (!channel) return Promise.reject('the page bridge is not available');
    return channel.postMessage(body).then(function (text) {
      var answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer.ok;
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var hid = nextHandler++;
    handlers.set(hid, handler);
    return invoke('plugin:event|listen', { event: event, handler: hid }).then(function (id) {
      return function () {
        handlers.delete(hid);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    }, function (error) {
      handlers.delete(hid);
      throw error;
    });
  }

  function deliver(event, payload, targets) {
    for (var i = 0; i < targets.length; i++) {
      var handler = handlers.get(targets[i][0]);
      if (!handler) continue;
      try {
        handler({ event: event, id: targets[i][1], payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__VELQUOR__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true, writable: false, configurable: false
  });
  Object.defineProperty(window, '__VELQUOR_DELIVER__', {
    value: deliver, enumerable: false, writable: false, configurable: false
  });
})();
)JS";
  // Seven is the length of the placeholder; its first and only occurrence is replaced by the token
  // text as given.
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

std::string_view shell_link_script() {
  // Listens in the capture phase on the document, so it runs before handlers on the link itself;
  // clicks already prevented, or not made with the main button, are left alone.
  return R"JS((function () {
  'use strict';
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var node = e.target;
    while (node && !(node.nodeType === 1 && node.tagName === 'A')) node = node.parentNode;
    if (!node || node.target !== '_blank' || !node.href) return;
    var url;
    try { url = new URL(node.href, document.baseURI); } catch (err) { return; }
    if (!/^(https?|mailto|tel):$/.test(url.protocol)) return;
    e.preventDefault();
    window.__VELQUOR__.invoke('plugin:shell|open', { path: url.href }).catch(function (error) {
      console.error(error);
    });
  }, true);
})();
)JS";
}

}  // namespace vq::framework
