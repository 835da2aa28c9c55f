// The layer's side of the page bridge, run in an isolated world of every frame. Only this world
// holds the web channel, so a page's own scripts can neither call the native side nor hear its
// events; the page's bridge object (bridgeobject.js) exists only in documents the policy allows.
// Qt's channel transport answers the main frame only: a subframe's calls and events travel
// through the main frame by postMessage, checked on both sides by the sender's window and origin.
// Wrapped with qwebchannel.js and bridgepolicy.js into one function at injection time.
var hasBridge = documentHasBridge();
var isMainFrame = window === window.top;
var nativeBridge = null;
var queuedCalls = [];

function toPage(eventName, args) {
    window.dispatchEvent(new CustomEvent(pageEventType, { detail: JSON.stringify([eventName, args]) }));
}

// Each call from the page object arrives as the JSON text [method, [args...]].
function takePageCalls(forward) {
    window.addEventListener(callEventType, function (event) {
        if (typeof event.detail !== 'string')
            return;
        event.preventDefault();
        forward(event.detail);
    });
    window.dispatchEvent(new Event(channelReadyType));
}

// Qt's channel transport drops a message nested deeper than its JSON parser takes (1024 levels, the
// channel's own wrapping included) or too large for the browser's messages, with a line on stderr
// only. Such a call is reported as dropped instead, by its name cut short and the reason.
var maxCallDepth = 1000;
var maxCallLength = 16 * 1024 * 1024; // characters of the call's JSON text
var maxReportedName = 256;

// How deep arrays and objects nest in a call's arguments (an argument [] is one level), counted up
// to just past the limit.
function nestingDepth(args) {
    var deepest = 0;
    var pending = [[args, 0]];
    while (pending.length > 0 && deepest <= maxCallDepth) {
        var next = pending.pop();
        if (next[0] === null || typeof next[0] !== 'object')
            continue;
        deepest = Math.max(deepest, next[1]);
        for (var key in next[0])
            pending.push([next[0][key], next[1] + 1]);
    }
    return deepest;
}

function passCall(frameId, origin, text) {
    var call;
    try {
        call = JSON.parse(text);
    } catch (malformed) {
        return;
    }
    if (!Array.isArray(call) || typeof call[0] !== 'string' || !Array.isArray(call[1]))
        return;
    var method = call[0];
    var reason = text.length > maxCallLength ? '调用内容超过 ' + maxCallLength + ' 个字符'
        : nestingDepth(call[1]) > maxCallDepth ? '参数嵌套超过 ' + maxCallDepth + ' 层' : '';
    if (reason)
        toNative(function () {
            nativeBridge.reportDroppedCall(frameId, origin, method.slice(0, maxReportedName), method.length, reason);
        });
    else
        toNative(function () { nativeBridge.invoke(frameId, origin, method, call[1]); });
}

// Main frame: the frame ids of the subframes that joined, by their window.
var subframes = new Map();
var nextFrameId = 1;

// Calls wait here, in order, until the channel is up.
function toNative(send) {
    if (nativeBridge)
        send();
    else
        queuedCalls.push(send);
}

function isDescendant(source) {
    for (var w = source, depth = 0; w && depth < 64; w = w.parent, ++depth) {
        if (w === window)
            return w !== source;
        if (w === w.parent)
            return false;
    }
    return false;
}

function subframeOf(event) {
    if (!isDescendant(event.source) || !isBridgeOrigin(event.origin))
        return null;
    var frame = subframes.get(event.source);
    if (!frame) {
        frame = { id: nextFrameId++ };
        subframes.set(event.source, frame);
    }
    frame.origin = event.origin;
    return frame;
}

function relayFromSubframes(event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || typeof data.qcefview !== 'string')
        return;
    var frame = subframeOf(event);
    if (frame && data.qcefview === 'call' && typeof data.call === 'string')
        passCall(frame.id, frame.origin, data.call);
}

function broadcastToFrames(eventName, args) {
    if (hasBridge)
        toPage(eventName, args);
    subframes.forEach(function (frame, source) {
        if (source.closed)
            subframes.delete(source);
        else
            source.postMessage({ qcefview: 'event', event: JSON.stringify([eventName, args]) }, frame.origin);
    });
}

function serveMainFrame() {
    if (!hasBridge)
        return;
    var ownOrigin = location.protocol === 'file:' ? location.href.split(/[?#]/)[0] : location.origin;
    takePageCalls(function (text) { passCall(0, ownOrigin, text); });
    window.addEventListener('message', relayFromSubframes);
}

function serveSubframe() {
    if (!hasBridge)
        return;
    takePageCalls(function (text) { postToBridgeOrigins(window.top, { qcefview: 'call', call: text }); });
    window.addEventListener('message', function (event) {
        var data = event.data;
        if (event.source !== window.top || !isBridgeOrigin(event.origin) || !data || data.qcefview !== 'event')
            return;
        var message = JSON.parse(data.event);
        toPage(message[0], message[1]);
    });
    postToBridgeOrigins(window.top, { qcefview: 'join' });
}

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

// The transport is there from the start in a view's pages; a page without a channel (a popup)
// keeps looking, ever more slowly.
function connectChannel(retryDelay) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
        setTimeout(connectChannel, retryDelay, Math.min(retryDelay * 2, 1000));
        return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        nativeBridge = channel.objects['%BRIDGE_OBJECT%'];
        if (hasBridge)
            nativeBridge.eventBroadcast.connect(broadcastToFrames);
        queuedCalls.forEach(function (send) { send(); });
        queuedCalls = [];
        if (document.readyState === 'loading')
            document.addEventListener('DOMContentLoaded', watchRegions);
        else
            watchRegions();
    });
}

if (isMainFrame) {
    serveMainFrame();
    connectChannel(5);
} else {
    serveSubframe();
}
