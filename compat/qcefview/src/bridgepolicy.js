// Which documents get the bridge, decided before any script of the page runs, so the page cannot
// have changed what it reports about itself yet. The policy comes from the runtime's settings:
// web origins ("http://127.0.0.1:3127", any path) and local pages (one file, main frame only, each
// given as its path's decoded segments).
var policy = %BRIDGE_POLICY%;

// A local page passes only with an empty host and exactly its path, split at the slashes the browser
// committed before decoding, so that an encoded slash never joins two segments.
function isLocalPage(url) {
    var segments = url.pathname.split('/').map(decodeURIComponent);
    return url.host === '' && policy.localPages.some(function (page) {
        return page.length === segments.length && page.every(function (segment, i) { return segment === segments[i]; });
    });
}

function isBridgeOrigin(origin) {
    return policy.any || policy.webOrigins.indexOf(origin) >= 0;
}

function documentHasBridge() {
    if (policy.any)
        return true;
    if (location.protocol === 'file:') {
        try {
            return window === window.top && isLocalPage(location);
        } catch (malformedPath) {
            return false;
        }
    }
    return isBridgeOrigin(location.origin);
}

// postMessage only delivers to a frame whose document has the given origin: a frame that has
// moved on to another origin meanwhile receives nothing.
function postToBridgeOrigins(target, message) {
    if (policy.any)
        target.postMessage(message, '*');
    else
        policy.webOrigins.forEach(function (origin) { target.postMessage(message, origin); });
}

var callEventType = 'qcefview-call';
var pageEventType = 'qcefview-event';
var channelReadyType = 'qcefview-ready';
