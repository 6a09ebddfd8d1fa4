// The only module that touches the desktop layer's script interface, so the rest of the page
// runs unchanged against a stand-in.

function backEnd() {
  const api = window.__VANTOREL__;
  if (!api) throw new Error('the desktop back end is not available');
  return api;
}

// Every call returns a promise, also when the interface is missing or throws synchronously.
function call(fn) {
  try {
    return Promise.resolve(fn(backEnd()));
  } catch (error) {
    return Promise.reject(error);
  }
}

export const invoke = (name, args = {}) => call((api) => api.invoke(name, args));
// Resolves with the unlisten function; the handler receives the payload only.
export const listen = (event, handler) =>
  call((api) => api.listen(event, (message) => handler(message == null ? null : message.payload)));
export const openUrl = (url) => call((api) => api.openUrl(url));
export const reveal = (path) => call((api) => api.reveal(path));
export const writeClipboard = (text) => call((api) => api.writeClipboard(text));
