// A stand-in for the desktop layer's script interface, installed into the page before its
// script runs. It records every call, answers commands from a table the test controls (or
// holds them until the test settles them) and fires events on request through `window.__fake`.
// The function runs inside the page: it may use nothing from this module's scope.
export function installFakeBridge(config) {
  // Answers given for the next load (see `reloadWith`) survive the reload in session storage.
  const answers = { ...config.answers, ...JSON.parse(sessionStorage.getItem('fake-answers') ?? '{}') };
  if (config.absent) return;
  const calls = [];
  const held = [];
  const listeners = new Map();
  const clipboard = [];

  function answer(name, args) {
    calls.push({ name, args: structuredClone(args), at: performance.now() });
    const outcome = answers[name] ?? { ok: null };
    if (outcome.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
    return 'error' in outcome ? Promise.reject(outcome.error) : Promise.resolve(outcome.ok);
  }

  window.__VANTOREL__ = {
    invoke: (name, args = {}) => answer(name, args),
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      calls.push({ name: 'listen', args: { event }, at: performance.now() });
      return Promise.resolve(() => {});
    },
    openUrl: (url) => answer('openUrl', { url }),
    reveal: (path) => answer('reveal', { path }),
    writeClipboard: (text) => answer('writeClipboard', { text }).then((value) => {
      clipboard.push(text);
      return value;
    }),
  };

  window.__fake = {
    calls,
    clipboard,
    setAnswer(name, outcome) { answers[name] = outcome; },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    // Settles the oldest held call of `name` with { ok } or { error }.
    settle(name, outcome) {
      const index = held.findIndex((entry) => entry.name === name);
      if (index < 0) throw new Error(`no held call of ${name}`);
      const [entry] = held.splice(index, 1);
      if ('error' in outcome) entry.reject(outcome.error);
      else entry.resolve(outcome.ok);
    },
  };
}
