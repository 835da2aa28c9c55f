// The bridge object in the page's own world. It reaches the native side only through the layer's
// script in its isolated world (bridgechannel.js), by DOM events on window: the web channel is
// out of the page's reach. Wrapped with bridgepolicy.js into one function at injection time.
if (documentHasBridge()) {
    var bridgeName = '%BRIDGE_NAME%';
    var listeners = Object.create(null);
    var queuedCalls = [];

    // The isolated world's listener cancels each call it takes over. Until it runs (the two
    // scripts start in no fixed order) calls wait here and go out in order once it is there.
    var deliver = function (call) {
        return !window.dispatchEvent(new CustomEvent(callEventType, { detail: call, cancelable: true }));
    };
    var flushCalls = function () {
        while (queuedCalls.length > 0 && deliver(queuedCalls[0]))
            queuedCalls.shift();
    };
    var invoke = function (method) {
        queuedCalls.push(JSON.stringify([String(method), Array.prototype.slice.call(arguments, 1)]));
        flushCalls();
    };

    window.addEventListener(channelReadyType, flushCalls);
    window.addEventListener(pageEventType, function (event) {
        var message = JSON.parse(event.detail);
        var list = listeners[message[0]];
        if (!list)
            return;
        list.slice().forEach(function (listener) {
            try {
                listener.apply(null, message[1]);
            } catch (error) {
                console.error(error);
            }
        });
    });

    var client = {
        invoke: invoke,
        invokeMethod: invoke,
        addEventListener: function (eventName, listener) {
            var list = listeners[eventName] || (listeners[eventName] = []);
            if (typeof listener === 'function' && list.indexOf(listener) < 0)
                list.push(listener);
        },
        removeEventListener: function (eventName, listener) {
            var list = listeners[eventName];
            if (!list)
                return;
            var index = list.indexOf(listener);
            if (index >= 0)
                list.splice(index, 1);
        }
    };
    Object.defineProperty(window, bridgeName, { value: Object.freeze(client), enumerable: false });
}
