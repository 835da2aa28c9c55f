// The page side of the bridge. Wrapped with qwebchannel.js into one function at injection time,
// so nothing but the bridge object itself is added to the page's globals.
var bridgeName = '%BRIDGE_NAME%';
var listeners = Object.create(null);
var queuedCalls = [];
var nativeBridge = null;

function dispatchEvent(eventName, args) {
    var list = listeners[eventName];
    if (!list)
        return;
    list.slice().forEach(function (listener) {
        try {
            listener.apply(null, args);
        } catch (error) {
            console.error(error);
        }
    });
}

function callNative(method, args) {
    if (nativeBridge)
        nativeBridge.invoke(method, args);
    else
        queuedCalls.push([method, args]);
}

function invoke(method) {
    callNative(String(method), Array.prototype.slice.call(arguments, 1));
}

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

// Draggable regions: the page marks them with the CSS -webkit-app-region: drag / no-drag.
var lastRegions = '';

function rectsWith(regionValue) {
    var rects = [];
    var all = document.getElementsByTagName('*');
    for (var i = 0; i < all.length; ++i) {
        if (getComputedStyle(all[i]).webkitAppRegion !== regionValue)
            continue;
        var r = all[i].getBoundingClientRect();
        if (r.width > 0 && r.height > 0)
            rects.push([r.left, r.top, r.width, r.height]);
    }
    return rects;
}

function reportRegions() {
    if (!nativeBridge || !document.documentElement)
        return;
    var drag = rectsWith('drag');
    var noDrag = rectsWith('no-drag');
    var text = JSON.stringify([drag, noDrag]);
    if (text === lastRegions)
        return;
    lastRegions = text;
    nativeBridge.reportDraggableRegions(drag, noDrag);
}

var regionTimer = null;
function scheduleRegionReport() {
    if (regionTimer === null)
        regionTimer = setTimeout(function () { regionTimer = null; reportRegions(); }, 30);
}

function watchRegions() {
    reportRegions();
    window.addEventListener('resize', scheduleRegionReport);
    window.addEventListener('scroll', scheduleRegionReport, true);
    window.addEventListener('load', scheduleRegionReport);
    new MutationObserver(scheduleRegionReport).observe(document.documentElement,
        { attributes: true, childList: true, subtree: true, characterData: false });
}

function connectChannel() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
        setTimeout(connectChannel, 5);
        return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        nativeBridge = channel.objects['%BRIDGE_OBJECT%'];
        nativeBridge.eventBroadcast.connect(dispatchEvent);
        queuedCalls.forEach(function (call) { nativeBridge.invoke(call[0], call[1]); });
        queuedCalls = [];
        if (document.readyState === 'loading')
            document.addEventListener('DOMContentLoaded', watchRegions);
        else
            watchRegions();
    });
}

connectChannel();
